/*
 * Tests how HTTP timeouts are read from the settings JSON. timeoutConexaoHttp gives the connect
 * bound and timeoutHttp the total, defaulting to 2000 and 10000 ms when absent or null. Zero,
 * negative, string or fractional values throw std::runtime_error. load_http_timeouts reads the
 * settings file and installs the result as the process-wide defaults for new requests.
 */
#include "framework/remote/http_timeouts.h"

#include <gtest/gtest.h>

#include "tests/framework/remote/setup_file.h"

namespace qxb {
namespace {

using std::chrono::milliseconds;

TEST(HttpTimeoutsTest, SettingsOrDefaults) {
  struct Case {
    const char* setup;
    milliseconds connect, total;
  };
  const std::vector<Case> cases = {
      {"{}", milliseconds(2000), milliseconds(10000)},
      {R"({"timeoutConexaoHttp": 500, "timeoutHttp": 3000})", milliseconds(500),
       milliseconds(3000)},
      {R"({"timeoutHttp": 1500, "timeoutConexaoHttp": null})", milliseconds(2000),
       milliseconds(1500)},
  };
  for (const auto& c : cases) {
    const http::Timeouts timeouts = http_timeouts_from(web::Json::parse(c.setup));
    EXPECT_EQ(timeouts.connect, c.connect) << c.setup;
    EXPECT_EQ(timeouts.total, c.total) << c.setup;
  }
  for (const char* bad : {R"({"timeoutHttp": 0})", R"({"timeoutHttp": -5})",
                          R"({"timeoutHttp": "10"})", R"({"timeoutConexaoHttp": 1.5})"}) {
    EXPECT_THROW(http_timeouts_from(web::Json::parse(bad)), std::runtime_error) << bad;
  }
}

TEST(HttpTimeoutsTest, LoadingMakesThemTheDefaultsOfNewRequests) {
  // The defaults are global, so they are saved here and restored at the end to keep other tests
  // unaffected.
  const http::Timeouts saved = http::DefaultTimeouts();
  testing::write_setup(R"({"timeoutConexaoHttp": 700, "timeoutHttp": 900})");
  load_http_timeouts();
  EXPECT_EQ(http::DefaultTimeouts().connect, milliseconds(700));
  EXPECT_EQ(http::DefaultTimeouts().total, milliseconds(900));
  // Once the file is gone, loading falls back to the built-in 10000 ms total.
  testing::remove_setup();
  load_http_timeouts();
  EXPECT_EQ(http::DefaultTimeouts().total, milliseconds(10000));
  http::SetDefaultTimeouts(saved);
}

}  // namespace
}  // namespace qxb
