/*
 * Tests the web middleware chain built on App. A fixture wires NoStore, JsonBodies and
 * HandleException under the /api/qxb prefix, sends requests through Handle, and checks each
 * answer's status, content type, body and Cache-Control. Other tests check that HandleException
 * reports only errors other than HttpException to its observer, and that JSON bodies over a limit
 * are refused before the route runs. They also check that ChainInterrupted ends the chain quietly,
 * that middlewares wrap the handler in onion order, and how query strings, cookies and headers are
 * parsed.
 */
#include "platform/web/middlewares.h"

#include <gtest/gtest.h>

#include "platform/web/json_reader.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace qxb::web {
namespace {

// An app with the framework's own chain (no caching, JSON bodies, then exceptions to JSON) and a
// few routes.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.router().SetPrefix("/api/qxb");
    app_.Use(NoStore());
    app_.Use(JsonBodies("UTF-8"));
    app_.Use(HandleException());
    // echo answers 201 with the parsed body, or with the string "no body" when ReadJson finds
    // none; the cases expect that for an empty body and for a non-JSON content type.
    app_.Post("echo", [](Request& request, Response& response) {
      const std::optional<Json> body = ReadJson(request.body);
      response.Status(201).Send(body ? *body : Json("no body"));
    });
    app_.Get("missing",
             [](Request&, Response&) { throw HttpException(404, "Registro não encontrado!"); });
    app_.Get("broken", [](Request&, Response&) { throw std::runtime_error("falha no banco"); });
    // The route sets 422 before throwing, and the expected answer keeps that status instead of
    // 500.
    app_.Get("bad", [](Request&, Response& response) {
      response.status = 422;
      throw std::runtime_error("x");
    });
    app_.Get("bytes", [](Request&, Response& response) { response.SendBytes("raw", "image/bmp"); });
  }

  // A content-type header is always sent, with an empty value for the GET cases.
  Response Call(const std::string& method, const std::string& path, const std::string& body = {},
                const std::string& content_type = "application/json") {
    Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers.emplace_back("content-type", content_type);
    Response response;
    app_.Handle(request, response);
    return response;
  }

  App app_;
};

// The observer sees the errors answered 500 or with the status already set, with their request,
// and not the framework exception, whose status and text are the route's own answer.
TEST(HandleExceptionTest, TellsTheObserverOfOtherErrors) {
  std::vector<std::string> seen;
  App app;
  app.router().SetPrefix("/api/qxb");
  app.Use(HandleException([&seen](const Request& request, const std::exception& error) {
    seen.push_back(request.path + ": " + error.what());
  }));
  app.Get("broken", [](Request&, Response&) { throw std::runtime_error("falha no banco"); });
  app.Get("missing",
          [](Request&, Response&) { throw HttpException(404, "Registro não encontrado!"); });
  for (const std::string path : {"/api/qxb/broken", "/api/qxb/missing"}) {
    Request request;
    request.method = "GET";
    request.path = path;
    Response response;
    app.Handle(request, response);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"/api/qxb/broken: falha no banco"});
}

// Invalid JSON declared as JSON is refused as plain text 400 with either spelling of the charset,
// before echo runs, while the same text declared text/plain reaches the route; the router itself
// answers an unknown path with 404 and a wrong method with 405.
TEST_F(ChainTest, AnswersBodiesAndErrors) {
  struct Case {
    std::string method, path, body, content_type;
    int status;
    std::string answer_type, answer;
  } cases[] = {
      {"POST", "/api/qxb/echo", R"({"a":"é"})", "application/json", 201,
       "application/json; charset=UTF-8", R"({"a":"\u00e9"})"},
      {"POST", "/api/qxb/echo", "{bad", "application/json; charset=utf-8", 400, "text/plain",
       "Invalid JSON"},
      {"POST", "/api/qxb/echo", "{bad", "text/plain", 201, "application/json; charset=UTF-8",
       R"("no body")"},
      {"POST", "/api/qxb/echo", "", "application/json", 201, "application/json; charset=UTF-8",
       R"("no body")"},
      {"GET", "/api/qxb/missing", "", "", 404, "application/json; charset=UTF-8",
       R"({"error":"Registro n\u00e3o encontrado!"})"},
      {"GET", "/api/qxb/broken", "", "", 500, "application/json; charset=UTF-8",
       R"({"error":"falha no banco"})"},
      {"GET", "/api/qxb/bad", "", "", 422, "application/json; charset=UTF-8", R"({"error":"x"})"},
      {"GET", "/api/qxb/bytes", "", "", 200, "image/bmp", "raw"},
      {"GET", "/api/qxb/nada", "", "", 404, "text/plain", "Not Found"},
      {"PUT", "/api/qxb/echo", "{}", "application/json", 405, "text/plain", "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    const Response response = Call(c.method, c.path, c.body, c.content_type);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(response.content_type, c.answer_type) << c.path;
    EXPECT_EQ(response.body, c.answer) << c.path;
    // Errors and the router's own answers too: no cache keeps any of them.
    EXPECT_EQ(response.Header("Cache-Control"), "no-store") << c.path;
  }
}

// Every body sent as JSON is read before any token is checked: one over a limit is answered with
// that limit, as the framework answers errors, and the route never runs.
TEST_F(ChainTest, BodiesOverALimitAreAnsweredBeforeTheRoute) {
  // zeros grows to at least 8 MiB of ",0" pairs, far past the default of 100000 values.
  std::string zeros = "[0";
  while (zeros.size() < (8u << 20)) zeros += ",0";
  const struct {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {std::string(129, '[') + std::string(129, ']'), 400,
       R"({"error":"JSON nested deeper than 128 levels"})"},
      {std::string(4u << 20, '[') + std::string(4u << 20, ']'), 400,
       R"({"error":"JSON nested deeper than 128 levels"})"},
      {zeros + "]", 413, R"({"error":"JSON of more than 100000 values"})"},
      {"{\"n\": " + std::string(1001, '9') + "}", 400,
       R"({"error":"JSON number longer than 1000 characters"})"},
  };
  for (const auto& c : cases) {
    const Response response = Call("POST", "/api/qxb/echo", c.body);
    EXPECT_EQ(response.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(response.content_type, "application/json; charset=UTF-8");
    EXPECT_EQ(response.body, c.answer) << c.body.substr(0, 40);
  }
  // 128 levels is still within the default nesting limit, so echo runs and answers 201.
  EXPECT_EQ(Call("POST", "/api/qxb/echo", std::string(128, '[') + std::string(128, ']')).status,
            201);
}

TEST(Chain, InterruptionStopsTheChainWithoutAnError) {
  App app;
  bool handler_ran = false;
  app.Use(HandleException());
  // This middleware answers 204 itself and throws ChainInterrupted instead of calling next; the
  // handler must not run, and the 204 must survive HandleException.
  app.Use([](Request&, Response& response, const Next&) {
    response.SendText(204, "");
    throw ChainInterrupted{};
  });
  app.Get("x", [&](Request&, Response&) { handler_ran = true; });
  Request request;
  request.method = "GET";
  request.path = "/x";
  Response response;
  app.Handle(request, response);
  EXPECT_FALSE(handler_ran);
  EXPECT_EQ(response.status, 204);
}

// Each middleware adds its mark before and after next(), so a wraps b, which wraps h; the
// on_finished callback runs after the whole chain has returned, which gives the trailing !.
TEST(Chain, RunsPreAndPostWorkInOnionOrder) {
  App app;
  std::string trace;
  for (const char* name : {"a", "b"}) {
    app.Use([&trace, name](Request&, Response&, const Next& next) {
      trace += std::string(name) + "(";
      next();
      trace += ")";
    });
  }
  app.Get("x", [&](Request&, Response&) { trace += "h"; });
  Request request;
  request.method = "GET";
  request.path = "/x";
  Response response;
  response.on_finished.push_back([&](const Response&) { trace += "!"; });
  app.Handle(request, response);
  EXPECT_EQ(trace, "a(b(h))!");
}

TEST(RequestParsing, QueryCookiesAndHeaders) {
  Request request;
  // Values have percent escapes and + decoded; a key without = maps to an empty value, a pair with
  // an empty key is dropped, and a repeated key keeps its last value.
  request.query_string = "fields=nome%3Beq%3BJo%C3%A3o&sort=a+b&flag&=x&limit=5&limit=6";
  request.headers = {{"X-Username", "v"}, {"Cookie", "a=1; _token=%7B%22k%22%7D ;b="}};
  request.ParseQueryString();
  request.ParseCookies();
  EXPECT_EQ(request.query.at("fields"), "nome;eq;João");
  EXPECT_EQ(request.query.at("sort"), "a b");
  EXPECT_EQ(request.query.at("flag"), "");
  EXPECT_EQ(request.query.at("limit"), "6");
  EXPECT_EQ(request.query.count(""), 0u);
  // Cookie values stay percent-encoded, spaces around pairs are trimmed, and an empty value is
  // kept.
  EXPECT_EQ(request.cookies.at("_token"), "%7B%22k%22%7D");
  EXPECT_EQ(request.cookies.at("b"), "");
  // Header lookup ignores letter case, while the stored name keeps the case it was sent with.
  EXPECT_EQ(request.Header("x-username"), "v");
  EXPECT_EQ(request.headers.front().first, "X-Username");
  // Invalid or truncated percent escapes are left as they are.
  EXPECT_EQ(UrlDecode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace qxb::web
