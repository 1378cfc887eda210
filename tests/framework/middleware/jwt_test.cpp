/*
 * Tests the JWT middleware inside the module's full chain of JSON bodies, exception handler, CORS
 * and JWT. It runs against scratch sibling services that log each authorization call. The fixture
 * admits three tokens and registers echo routes that answer with the session the middleware left
 * on the request. Run then feeds a hand-built request through the app. After each case, the logged
 * calls show which token was asked about and with which headers. Further tests cover service
 * answers passed through, a service that is unreachable or stalled, the bulkhead bounding workers
 * that wait on it, control characters in tokens and paths, and decoding the token's middle part.
 */
#include "framework/middleware/Horse.Middlewares.JWT.h"
#include "framework/utils/bulkhead.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "framework/middleware/Horse.Middlewares.CORS.h"
#include "framework/utils/Utils.IOUtils.h"
#include "platform/http/client.h"
#include "platform/web/middlewares.h"
#include "tools/siblings/siblings.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;
using siblings::Json;
using ::testing::HasSubstr;

// Each byte that is not a letter or digit becomes %XX in upper-case hex. For example, '{' (0x7B)
// becomes %7B.
std::string url_encode(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    if (std::isalnum(byte)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  return out;
}

const Json kPayload = {{"user", "ana"}, {"type", 1}, {"x-exercicio", 2026}};

// The chain of the module, in its order, with routes that answer the session they saw.
class JWTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = siblings::MakeToken(kPayload);
    // Admitting abc and a.b.c makes the service accept tokens that are not JWTs. The cases can
    // then show that an accepted token with no decodable payload leaves the session null.
    services_->Admit(token_);
    services_->Admit("abc");
    services_->Admit("a.b.c");

    app_.router().SetPrefix("/api/qxb");
    app_.Use(web::JsonBodies());
    app_.Use(web::HandleException());
    app_.Use(CORS({"https://portal.city.example"}));
    // Only ping and test/connection are exempt. The 6 reaches the service as its id-system header,
    // as the case loop checks.
    app_.Use(
        JWT(services_->base_url() + "api/auth/", {"/api/qxb/ping", "/api/qxb/test/connection"}, 6));
    const web::Handler echo = [](web::Request& request, web::Response& response) {
      // value_or(nullptr) makes an absent session show as JSON null.
      response.Send({{"session", request.session.value_or(nullptr)}});
    };
    for (const char* path : {"ping", "bancos", "auth/refresh"}) app_.Get(path, echo);
    app_.Post("test/connection", echo);
    app_.Post("bancos", echo);
    app_.Put("bancos", echo);
    app_.Delete("bancos", echo);
  }
  web::Response Run(const std::string& method, const std::string& path,
                    const std::string& authorization, const std::string& cookie) const {
    web::Request request;
    request.method = method;
    request.path = path;
    if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
    if (!cookie.empty()) request.cookies["_token"] = cookie;
    web::Response response;
    app_.Handle(request, response);
    return response;
  }

  std::vector<Json> Calls() const { return services_.Calls(); }

  siblings::ScratchServices services_{"qxb-jwt"};
  std::string token_;
  web::App app_;
};

TEST_F(JWTTest, AdmitsRefusesAndLeavesThePayload) {
  const std::string bearer = "Bearer " + token_;
  const std::string access_cookie = url_encode(Json{{"access_key", token_}}.dump());
  const std::string refresh_cookie =
      url_encode(Json{{"access_key", "abc"}, {"refresh_key", token_}}.dump());
  const std::string keyless_cookie = url_encode(R"({"other": 1})");
  const Json payload = kPayload;
  const Json none = nullptr;
  struct Case {
    std::string name, method, path, authorization, cookie;
    int status;
    Json body;          // the answer's JSON; null for an empty body
    std::string token;  // the token the service was asked about; "" for no call
    std::string validar;
  };
  // validar is S for POST, PUT and DELETE and N for GET. The upper-case, slash-ended ping reaches
  // no route, so it gets 404, and no call is made. A Basic header's value is sent as a bearer
  // token, and a header wins over the cookie. A cookie that is not JSON is used whole as the
  // token. A JSON object with neither key is a 400, and an array is a 500.
  const std::vector<Case> cases = {
      {"preflight", "OPTIONS", "/api/qxb/bancos", "", "", 204, nullptr, "", ""},
      {"preflight with token", "OPTIONS", "/api/qxb/bancos", bearer, "", 204, nullptr, "", ""},
      {"exempt", "GET", "/api/qxb/ping", "", "", 200, {{"session", none}}, "", ""},
      {"exempt any case, trailing /", "GET", "/API/QXB/PING/", "", "", 404, nullptr, "", ""},
      {"exempt POST", "POST", "/api/qxb/test/connection", "", "", 200, {{"session", none}}, "", ""},
      {"exempt with token",
       "GET",
       "/api/qxb/ping",
       bearer,
       "",
       200,
       {{"session", payload}},
       "",
       ""},
      {"bearer GET",
       "GET",
       "/api/qxb/bancos",
       bearer,
       "",
       200,
       {{"session", payload}},
       token_,
       "N"},
      {"bearer POST",
       "POST",
       "/api/qxb/bancos",
       bearer,
       "",
       200,
       {{"session", payload}},
       token_,
       "S"},
      {"bearer PUT",
       "PUT",
       "/api/qxb/bancos",
       bearer,
       "",
       200,
       {{"session", payload}},
       token_,
       "S"},
      {"bearer DELETE",
       "DELETE",
       "/api/qxb/bancos",
       bearer,
       "",
       200,
       {{"session", payload}},
       token_,
       "S"},
      {"basic", "GET", "/api/qxb/bancos", "Basic abc", "", 200, {{"session", none}}, "abc", "N"},
      {"not a JWT",
       "GET",
       "/api/qxb/bancos",
       "Bearer a.b.c",
       "",
       200,
       {{"session", none}},
       "a.b.c",
       "N"},
      {"no token", "GET", "/api/qxb/bancos", "", "", 401, {{"error", "Token not found"}}, "", ""},
      {"blank header",
       "GET",
       "/api/qxb/bancos",
       "Bearer   ",
       "",
       401,
       {{"error", "Token not found"}},
       "",
       ""},
      {"unknown token",
       "GET",
       "/api/qxb/bancos",
       "Bearer nope",
       "",
       401,
       {{"error", "Token inválido ou expirado"}},
       "nope",
       "N"},
      {"cookie access_key",
       "GET",
       "/api/qxb/bancos",
       "",
       access_cookie,
       200,
       {{"session", payload}},
       token_,
       "N"},
      {"cookie refresh_key",
       "GET",
       "/api/qxb/auth/refresh",
       "",
       refresh_cookie,
       200,
       {{"session", payload}},
       token_,
       "N"},
      {"header beats cookie",
       "GET",
       "/api/qxb/bancos",
       "Basic abc",
       access_cookie,
       200,
       {{"session", none}},
       "abc",
       "N"},
      {"cookie without the key",
       "GET",
       "/api/qxb/bancos",
       "",
       keyless_cookie,
       400,
       {{"error", "Invalid Token"}},
       "",
       ""},
      {"keyless cookie, exempt",
       "GET",
       "/api/qxb/ping",
       "",
       keyless_cookie,
       200,
       {{"session", none}},
       "",
       ""},
      {"cookie not JSON",
       "GET",
       "/api/qxb/bancos",
       "",
       "abc",
       200,
       {{"session", none}},
       "abc",
       "N"},
      {"cookie JSON array",
       "GET",
       "/api/qxb/bancos",
       "",
       url_encode("[1]"),
       500,
       {{"error", "Invalid class typecast"}},
       "",
       ""},
  };
  // The calls log is deleted before each case, so Calls() shows only that case's call.
  for (const auto& c : cases) {
    fs::remove(services_.dir() / "calls.jsonl");
    const web::Response response = Run(c.method, c.path, c.authorization, c.cookie);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.Header("Access-Control-Allow-Credentials"), "true") << c.name;
    // A 204 must have an empty body. A null body on any other status, as for the 404, is not
    // checked.
    if (c.body.is_null() && c.status == 204) {
      EXPECT_EQ(response.body, "") << c.name;
    } else if (!c.body.is_null()) {
      EXPECT_EQ(Json::parse(response.body, nullptr, false), c.body) << c.name;
      EXPECT_THAT(response.content_type, HasSubstr("application/json")) << c.name;
    }
    const auto calls = Calls();
    if (c.token.empty()) {
      EXPECT_TRUE(calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].at("token"), c.token) << c.name;
    EXPECT_EQ(calls[0].at("authorization"), "Bearer " + c.token) << c.name;
    EXPECT_EQ(calls[0].at("validar-chave"), c.validar) << c.name;
    EXPECT_EQ(calls[0].at("id-system"), "6") << c.name;
    // origin is the path without its leading slash, for example api/qxb/bancos.
    EXPECT_EQ(calls[0].at("origin"), c.path.substr(1)) << c.name;
    EXPECT_EQ(calls[0].at("method"), c.method) << c.name;
  }
}

TEST_F(JWTTest, OtherAnswersOfTheServicePassThroughUnchanged) {
  // A non-200 answer from the service reaches the client unchanged, status, body and content type
  // included.
  services_->SetBehaviour(siblings::kAuthorize, {403, "<b>blocked</b>", "text/html"});
  const web::Response response = Run("GET", "/api/qxb/bancos", "Bearer " + token_, "");
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.body, "<b>blocked</b>");
  EXPECT_EQ(response.content_type, "text/html");
}

TEST_F(JWTTest, AnUnreachableServiceAnswers500WithTheClientMessage) {
  const http::Timeouts saved = http::DefaultTimeouts();
  http::SetDefaultTimeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(400)});
  services_->SetBehaviour(siblings::kAuthorize, {0, "", "", true});
  web::Response stalled;
  // The stalled call runs on its own thread, so the exempt request below can be seen to finish
  // while it waits.
  std::thread worker([&] { stalled = Run("GET", "/api/qxb/bancos", "Bearer " + token_, ""); });
  // Another worker is served while the first waits on the stalled service.
  const web::Response exempt = Run("GET", "/api/qxb/ping", "", "");
  worker.join();
  EXPECT_EQ(exempt.status, 200);
  EXPECT_EQ(stalled.status, 500);
  // A timed-out service call becomes a 500 carrying the HTTP client's message.
  EXPECT_THAT(Json::parse(stalled.body).at("error").get<std::string>(), HasSubstr("timed out"));

  // Once the service is stopped, the failure becomes a refused connection instead of a timeout.
  services_->Stop();
  const web::Response stopped = Run("GET", "/api/qxb/bancos", "Bearer " + token_, "");
  http::SetDefaultTimeouts(saved);
  EXPECT_EQ(stopped.status, 500);
  EXPECT_THAT(Json::parse(stopped.body).at("error").get<std::string>(),
              HasSubstr("Failed to connect"));
}

// A stalled service holds its share of the workers and no more: past it, requests that need the
// service are turned away at once, and the exempt ones never wait on it.
TEST_F(JWTTest, AStalledServiceTakesItsShareOfTheWorkersAndNoMore) {
  const http::Timeouts saved = http::DefaultTimeouts();
  http::SetDefaultTimeouts({std::chrono::milliseconds(500), std::chrono::seconds(4)});
  SetHostWorkers(4);  // a share of three
  services_->SetBehaviour(siblings::kAuthorize, {0, "", "", true});
  std::vector<std::thread> stalled;
  std::vector<web::Response> answers(3);
  for (size_t i = 0; i < answers.size(); ++i) {
    stalled.emplace_back(
        [&, i] { answers[i] = Run("GET", "/api/qxb/bancos", "Bearer " + token_, ""); });
  }
  // Polls up to 2000 times at 5 ms, about 10 s, until all three stalled calls hold a place in the
  // bulkhead.
  for (int waited = 0; authentication_bulkhead().InUse() < 3 && waited < 2000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(authentication_bulkhead().InUse(), 3u);
  // The first caller past the share waits for a place while the service shows no progress; the
  // next ones are turned away without waiting.
  for (int i = 0; i < 3; ++i) {
    // POST also needs the service, so while the share is full it is refused with 503 and
    // kAuthenticationBusy.
    const web::Response refused = Run("POST", "/api/qxb/bancos", "Bearer " + token_, "");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(Json::parse(refused.body), (Json{{"error", kAuthenticationBusy}}));
  }
  // The exempt route never enters the bulkhead, so it answers while the share is full.
  EXPECT_EQ(Run("GET", "/api/qxb/ping", "", "").status, 200);
  for (auto& thread : stalled) thread.join();
  // The stalled calls end in 500 once the 4 s timeout passes with no answer.
  for (const auto& answer : answers) EXPECT_EQ(answer.status, 500) << answer.body;
  SetHostWorkers(0);
  http::SetDefaultTimeouts(saved);
}

TEST_F(JWTTest, ALineBreakSmuggledIntoTheTokenNeverReachesTheService) {
  // The CR LF reaches the token through the URL-encoded cookie. The request must fail with 500 and
  // make no call, so the line break never lands in a header.
  const std::string cookie = url_encode(Json{{"access_key", "abc\r\nX-Admin: 1"}}.dump());
  const web::Response response = Run("GET", "/api/qxb/bancos", "", cookie);
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(Calls().empty());
}

// The path goes to the service in a header: one holding a control character is the client's fault,
// answered before any call and before any route is looked for, whether it needs a token or not.
TEST_F(JWTTest, APathHoldingAControlCharacterIsRefusedWithoutAsking) {
  const Json refused = {
      {"error", "O caminho da requisição contém um caractere de controle (%00 a %1F ou %7F)."}};
  const std::string bearer = "Bearer " + token_;
  struct Case {
    const char* name;
    std::string path;
    std::string authorization;
  };
  // The null cases give an explicit length because a plain literal would stop at the embedded \0.
  // The lengths 17 and 14 include it.
  const Case cases[] = {
      {"null", std::string("/api/qxb/bancos/\0", 17), bearer},
      {"line break", "/api/qxb/bancos/1\r\nX-Admin: 1", bearer},
      {"start of heading", "/api/qxb/bancos/\x01", bearer},
      {"delete", "/api/qxb/bancos/\x7f", bearer},
      {"without a token", "/api/qxb/bancos/\x01", ""},
      {"null after the exempt route", std::string("/api/qxb/ping\0", 14), ""},
      {"line break after the exempt route", "/api/qxb/ping\n", ""},
      {"line break after the exempt route, with a token", "/api/qxb/ping\n", bearer},
      {"outside the prefix", "/ping\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const web::Response response = Run("GET", c.path, c.authorization, "");
    // Every case is 400, even without a token, on an exempt route or outside the prefix. The check
    // therefore comes before exemption and before routing.
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(Json::parse(response.body, nullptr, false), refused);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST(JWTPayloadTest, DecodesEveryBase64FormOfTheMiddlePart) {
  // {"user":"jo?o>"} holds bytes that the two alphabets write differently.
  const std::string json = R"({"user":"jo?o>"})";
  // The standard and URL-safe Base64 of the same JSON differ in / versus _, and this URL-safe form
  // also drops the == padding.
  const std::string standard = "eyJ1c2VyIjoiam8/bz4ifQ==";
  const std::string url_safe = "eyJ1c2VyIjoiam8_bz4ifQ";
  const Json expected = Json::parse(json);
  // Each alphabet, with or without padding, must give the same object.
  for (const std::string& middle :
       {standard, url_safe, url_safe + "==", standard.substr(0, standard.size() - 2)}) {
    EXPECT_EQ(jwt_payload("h." + middle + ".s"), expected) << middle;
  }
  // No payload comes from a token with fewer or more than three parts, an empty or non-Base64
  // middle, or a middle that does not decode to a JSON object.
  for (const char* token :
       {"", "abc", "h.e30", "h.e30.s.x", "h..s", "h.!!!.s", "h.WzFd.s", "h.bm90IGpzb24.s"}) {
    EXPECT_FALSE(jwt_payload(token).has_value()) << token;
  }
  // A middle holding an empty object gives an empty object, not an absent value.
  EXPECT_EQ(jwt_payload("h.e30.s"), Json::object());
}

}  // namespace
}  // namespace qxb
