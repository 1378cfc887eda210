/*
 * Tests the CORS middleware: which origins it echoes, the headers it adds to every answer, how it
 * ends preflights, which cross-origin writes it refuses before the chain, and how it reads allowed
 * origins from the settings file. Each test builds a request by hand and calls the middleware
 * directly. The next step either marks itself reached or answers 401, so a result shows both what
 * the middleware set and whether the chain ran.
 */
#include "framework/middleware/Horse.Middlewares.CORS.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.IOUtils.h"

namespace qxb {
namespace {

// The next step answers 401 like a route without a token, so the tests can check that CORS headers
// remain on an answer written after the middleware. An empty origin leaves the header out
// entirely.
web::Response run(const web::Middleware& cors, const std::string& method, const std::string& origin,
                  bool* reached = nullptr) {
  web::Request request;
  request.method = method;
  request.path = "/api/qxb/bancos";
  if (!origin.empty()) request.headers.emplace_back("Origin", origin);
  web::Response response;
  cors(request, response, [&] {
    if (reached != nullptr) *reached = true;
    response.Status(401).Send({{"error", "Token not found"}});
  });
  return response;
}

TEST(CORSTest, EchoesOnlyAllowedOriginsWithoutRegardToCase) {
  const auto cors = CORS({"https://Portal.City.example", "http://localhost:4200"});
  // Matching ignores case, but the echo keeps the request's own spelling. An origin that merely
  // starts with an allowed one, like the .evil suffix, gets nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://portal.city.example", "https://portal.city.example"},
      {"HTTPS://PORTAL.CITY.EXAMPLE", "HTTPS://PORTAL.CITY.EXAMPLE"},
      {"http://localhost:4200", "http://localhost:4200"},
      {"https://evil.example", ""},
      {"https://portal.city.example.evil", ""},
      {"", ""},
  };
  for (const auto& [origin, echoed] : cases) {
    const web::Response response = run(cors, "GET", origin);
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), echoed) << origin;
  }
  // An empty allow list echoes no origin at all.
  EXPECT_EQ(
      run(CORS({}), "GET", "https://portal.city.example").Header("Access-Control-Allow-Origin"),
      "");
}

TEST(CORSTest, EveryAnswerCarriesTheHeadersAndPreflightsStopThere) {
  const auto cors = CORS({"https://portal.city.example"});
  bool reached = false;
  const web::Response refused = run(cors, "GET", "https://portal.city.example", &reached);
  EXPECT_TRUE(reached);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(refused.Header("Access-Control-Allow-Methods"),
            "GET, POST, PUT, DELETE, PATCH, OPTIONS");
  const std::string headers = refused.Header("Access-Control-Allow-Headers");
  // 23 commas means 24 listed headers.
  EXPECT_EQ(std::count(headers.begin(), headers.end(), ','), 23);
  EXPECT_EQ(headers.rfind("Accept, Accept-Language, ", 0), 0u);
  EXPECT_NE(headers.find(", x-exercicio, "), std::string::npos);
  // Expose-Headers must be present even though empty. The raw header list is searched because
  // Header() also gives "" for a missing header.
  EXPECT_TRUE(std::any_of(refused.headers.begin(), refused.headers.end(), [](const auto& h) {
    return h.first == "Access-Control-Expose-Headers" && h.second.empty();
  }));

  // Only the exact upper-case OPTIONS is a preflight that stops with 204; lower-case options goes
  // on to the chain.
  for (const char* method : {"OPTIONS", "options"}) {
    reached = false;
    const web::Response preflight = run(cors, method, "https://portal.city.example", &reached);
    const bool exact = std::string(method) == "OPTIONS";
    EXPECT_EQ(reached, !exact) << method;
    if (exact) {
      EXPECT_EQ(preflight.status, 204);
      EXPECT_TRUE(preflight.body.empty());
      EXPECT_FALSE(preflight.json.has_value());
      EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "https://portal.city.example");
    }
  }
}

TEST(CORSTest, RefusesWritesFromOriginsNeitherAllowedNorOwnBeforeTheChain) {
  const auto cors = CORS({"https://portal.city.example"});
  struct Case {
    const char* method;
    const char* origin;
    const char* host;
    bool runs;
  };
  // A write runs when its origin is allowed, absent, or names the request's own Host. Case is
  // ignored there, and https port 443 matches a Host with no port, while 8080 against a portless
  // Host does not. GET and HEAD always run. OPTIONS stops here as a preflight.
  const Case cases[] = {
      {"POST", "https://evil.example", "api.city.example", false},
      {"PUT", "null", "api.city.example", false},
      {"DELETE", "https://api.city.example.evil", "api.city.example", false},
      {"PATCH", "https://evil.example", "", false},
      {"POST", "https://portal.city.example", "api.city.example", true},
      {"POST", "", "api.city.example", true},
      {"POST", "http://API.City.example:8080", "api.city.example:8080", true},
      {"POST", "https://api.city.example:443", "api.city.example", true},
      {"POST", "http://api.city.example:8080", "api.city.example", false},
      {"GET", "https://evil.example", "api.city.example", true},
      {"HEAD", "https://evil.example", "api.city.example", true},
      {"OPTIONS", "https://evil.example", "api.city.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.origin + " to " + c.host);
    web::Request request;
    request.method = c.method;
    request.path = "/api/qxb/tipo/ocorrencia";
    if (*c.origin) request.headers.emplace_back("Origin", c.origin);
    if (*c.host) request.headers.emplace_back("Host", c.host);
    web::Response response;
    bool reached = false;
    cors(request, response, [&] { reached = true; });
    EXPECT_EQ(reached, c.runs);
    // Vary: Origin is set whether the chain ran or not.
    EXPECT_EQ(response.Header("Vary"), "Origin");
    // OPTIONS is left out because a preflight ends with 204, not a 403.
    if (!c.runs && std::string(c.method) != "OPTIONS") {
      EXPECT_EQ(response.status, 403);
      ASSERT_TRUE(response.json.has_value());
      EXPECT_EQ(*response.json, (web::Json{{"error", kCORSRefusedOrigin}}));
      EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "");
    }
  }
}

class CORSSetupTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::trunc) << text;
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // The settings file path comes from GetSetupDirectory. TearDown deletes it after each test.
  std::filesystem::path path_ = TIOUtils::GetSetupDirectory();
};

TEST_F(CORSSetupTest, OriginsComeFromTheSettingsFile) {
  // With no file the list is empty rather than an error.
  std::filesystem::remove(path_);
  EXPECT_TRUE(cors_origins_from_setup().empty());
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"origensPermitidas": ["https://a.example", "https://b.example"]})",
       {"https://a.example", "https://b.example"}},
      {R"({"origensPermitidas": null})", {}},
      {R"({"urlBase": "http://x"})", {}},
      {"not json", {}},
  };
  for (const auto& [text, origins] : cases) {
    Write(text);
    EXPECT_EQ(cors_origins_from_setup(), origins) << text;
  }
  // A null or missing key, or text that is not JSON, gives an empty list. A key of the wrong shape
  // throws: a string instead of an array, or a non-string entry.
  for (const char* bad : {R"({"origensPermitidas": "https://a.example"})",
                          R"({"origensPermitidas": ["https://a.example", 3]})"}) {
    Write(bad);
    EXPECT_THROW(cors_origins_from_setup(), std::runtime_error) << bad;
  }
  Write(R"({"origensPermitidas": ["https://a.example"]})");
  // CORS() with no argument reads the file, and the echo keeps the request's case.
  EXPECT_EQ(run(CORS(), "GET", "https://A.example").Header("Access-Control-Allow-Origin"),
            "https://A.example");
}

}  // namespace
}  // namespace qxb
