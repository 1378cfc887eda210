// The connection test against the private Firebird server of tests/fbserver; its address,
// databases and passwords come from the environment its start script writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/db/manager.h"
#include "tests/api/test_connection/route_fixture.h"

namespace qxb {
namespace {

// An unset variable reads as "", so every check below can use empty().
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class TestConnectionServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the port variable the start script's environment was never sourced, so the tests
    // skip instead of failing.
    if (env("QXB_FBSERVER_PORT").empty()) {
      GTEST_SKIP() << "no test server: run tests/fbserver/start.sh and source its env file";
    }
  }
  testing::TestConnectionRoute route_;
};

TEST_F(TestConnectionServerTest, AnOpenedConnectionAnswers204AndIsClosed) {
  const std::string port = env("QXB_FBSERVER_PORT");
  // The port is posted once as JSON text and once as a number, and both must be accepted.
  const web::Json ports[] = {port, std::stoi(port)};
  for (const web::Json& given : ports) {
    // Counted afresh on each pass, so an attachment left open by either form of the port shows up.
    const size_t before = db::ConnectionManager::OpenAttachments();
    const web::Json body = {{"server", env("QXB_FBSERVER_HOST")},
                            {"port", given},
                            {"database", env("QXB_FBSERVER_DB_QXB")}};
    const web::Response response = route_.Post(body.dump());
    EXPECT_EQ(response.status, 204) << given << " " << response.body;
    EXPECT_EQ(response.body, "") << given;
    // An unchanged count shows that the route closed the connection it opened.
    EXPECT_EQ(db::ConnectionManager::OpenAttachments(), before) << given;
  }
}

TEST_F(TestConnectionServerTest, AWrongPasswordOrPathAnswersTheServersError) {
  // The server cannot have this database path, and its error text must reach the caller with the
  // path in it.
  const web::Json body = {{"server", env("QXB_FBSERVER_HOST")},
                          {"port", env("QXB_FBSERVER_PORT")},
                          {"database", "/nao/existe.fdb"}};
  const web::Response response = route_.Post(body.dump());
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(testing::error_text(response).find("/nao/existe.fdb"), std::string::npos)
      << response.body;
}

}  // namespace
}  // namespace qxb
