/*
 * Tests the per-request context that TServiceBaseContext::New builds from a web::Request. The
 * tests cover how it picks the authorization text, what it copies from the request, how it reads
 * the session payload and its "bloqueios" list, and how it picks the logged user. Each test builds
 * a request by hand, and some change the request after construction to show which parts the
 * context keeps as copies.
 */
#include <gtest/gtest.h>

#include <optional>

#include "framework/context/Services.Base.Context.Horse.h"
#include "framework/utils/JSON.Helpers.h"

namespace qxb {
namespace {

using web::Json;

// Builds a request with an optional Authorization header and an optional _token cookie, leaving
// out whichever is nullopt.
web::Request request_with(std::optional<std::string> authorization,
                          std::optional<std::string> token_cookie) {
  web::Request request;
  if (authorization) request.headers.emplace_back("Authorization", *authorization);
  if (token_cookie) request.cookies["_token"] = *token_cookie;
  return request;
}

// A non-blank header is used as is; otherwise the cookie's access_key is used. A result that holds
// "bearer" anywhere, in any case, is kept; anything else gets "bearer " in front, so a blank
// header with a missing or unreadable cookie yields "bearer ".
TEST(ContextAuthorizationTest, HeaderThenCookieThenBearerPrefix) {
  struct Case {
    const char* what;
    std::optional<std::string> header, cookie;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, "bearer "},
      {"header wins over cookie", "Bearer abc", "%7B%22access_key%22%3A%22zzz%22%7D", "Bearer abc"},
      {"blank header reads cookie", "   ", "%7B%22access_key%22%3A%22abc%22%7D", "bearer abc"},
      {"cookie already bearer", std::nullopt, "%7B%22access_key%22%3A%22Bearer%20t%22%7D",
       "Bearer t"},
      {"null access key", std::nullopt, "%7B%22access_key%22%3Anull%7D", "bearer "},
      {"no access key", std::nullopt, "%7B%22other%22%3A1%7D", "bearer "},
      {"cookie not JSON", std::nullopt, "not%20json", "bearer "},
      {"cookie a JSON array", std::nullopt, "%5B1%5D", "bearer "},
      {"bearer inside", "xBEARERx", std::nullopt, "xBEARERx"},
      {"basic", "Basic abc", std::nullopt, "bearer Basic abc"},
      {"blank header without cookie", "  ", std::nullopt, "bearer "},
  };
  for (const auto& c : cases) {
    web::Request request = request_with(c.header, c.cookie);
    EXPECT_EQ(TServiceBaseContext::New(request)->Authorization(), c.expected) << c.what;
  }
}

// The Authorization lookup ignores case, unlike the Headers() map checked in the next test.
TEST(ContextAuthorizationTest, HeaderNameIsMatchedWithoutCase) {
  web::Request request;
  request.headers.emplace_back("authorization", "Bearer lower");
  EXPECT_EQ(TServiceBaseContext::New(request)->Authorization(), "Bearer lower");
}

// Changes to the request after New do not reach the context's query and header maps. Lookups there
// are case-sensitive, header values are trimmed, and for a repeated header the first value is
// kept. RawWebRequest still refers to the original request object.
TEST(ContextCopiesTest, QueryAndHeadersAreIndependentCopies) {
  web::Request request;
  request.query = {{"page", "2"}, {"Sort", "nome"}};
  request.headers = {{"X-Custom", " v "}, {"Accept", "a"}, {"Accept", "b"}};
  const auto context = TServiceBaseContext::New(request);
  request.query["page"] = "9";
  request.headers.clear();
  EXPECT_EQ(context->QueryParams().at("page"), "2");
  EXPECT_EQ(context->QueryParams().count("sort"), 0u);
  EXPECT_EQ(context->Headers().at("X-Custom"), "v");
  EXPECT_EQ(context->Headers().count("x-custom"), 0u);
  EXPECT_EQ(context->Headers().at("Accept"), "a");
  EXPECT_EQ(&context->RawWebRequest(), &request);
}

// Payload is a copy of the session JSON taken at construction. Bloqueios lists the "bloqueios"
// array and is empty when that key is absent. With no session at all, Payload is null and
// Bloqueios is empty.
TEST(ContextPayloadTest, PayloadIsACopyWithItsBlocks) {
  web::Request request;
  request.session = Json{{"user", "u"}, {"bloqueios", {"A", "B"}}};
  const auto context = TServiceBaseContext::New(request);
  (*request.session)["user"] = "changed";
  ASSERT_NE(context->Payload(), nullptr);
  EXPECT_EQ(context->Payload()->at("user"), "u");
  EXPECT_EQ(context->Bloqueios(), (std::vector<std::string>{"A", "B"}));

  web::Request without_blocks;
  without_blocks.session = Json{{"user", "u"}};
  EXPECT_TRUE(TServiceBaseContext::New(without_blocks)->Bloqueios().empty());

  web::Request anonymous;
  const auto none = TServiceBaseContext::New(anonymous);
  EXPECT_EQ(none->Payload(), nullptr);
  EXPECT_TRUE(none->Bloqueios().empty());
}

// A "bloqueios" value that is not an array makes New throw EInvalidCast.
TEST(ContextPayloadTest, BlocksThatAreNotAnArrayFailTheConstruction) {
  web::Request request;
  request.session = Json{{"user", "u"}, {"bloqueios", "A"}};
  EXPECT_THROW(TServiceBaseContext::New(request), EInvalidCast);
}

// With no payload the answer is "undefined". Otherwise a non-blank stored user wins, then for
// payload type 2 an exact lower-case "x-username" header, and otherwise the payload's "user".
// SetLoggedUser answers the same context, so calls can chain.
TEST(ContextLoggedUserTest, StoredUserThenPayloadRules) {
  struct Case {
    const char* what;
    std::optional<Json> payload;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string stored;
    const char* expected;
  };
  const Case cases[] = {
      {"no payload", std::nullopt, {{"x-username", "v"}}, "", "undefined"},
      {"stored user", Json{{"user", "u"}}, {}, "set", "set"},
      {"blank stored user falls through", Json{{"user", "u"}}, {}, "  ", "u"},
      {"type 2 with header", Json{{"type", 2}, {"user", "u"}}, {{"x-username", "v"}}, "", "v"},
      {"type 2, header in other case",
       Json{{"type", 2}, {"user", "u"}},
       {{"X-Username", "v"}},
       "",
       "u"},
      {"type 1 with header", Json{{"type", 1}, {"user", "u"}}, {{"x-username", "v"}}, "", "u"},
      {"type null", Json{{"type", nullptr}, {"user", "u"}}, {{"x-username", "v"}}, "", "u"},
      {"type 2 without user", Json{{"type", 2}}, {{"x-username", "v"}}, "", "v"},
  };
  for (const auto& c : cases) {
    web::Request request;
    request.session = c.payload;
    request.headers = c.headers;
    const auto context = TServiceBaseContext::New(request);
    EXPECT_EQ(context->SetLoggedUser(c.stored), context) << c.what;
    EXPECT_EQ(context->LoggedUser(), c.expected) << c.what;
  }
}

// Payload type 2 without the header falls through to reading "user". When that key is absent,
// LoggedUser throws EJSONException with the shown text.
TEST(ContextLoggedUserTest, MissingUserIsAnError) {
  web::Request request;
  request.session = Json{{"type", 2}};
  try {
    TServiceBaseContext::New(request)->LoggedUser();
    FAIL() << "a payload without user has no logged user";
  } catch (const EJSONException& error) {
    EXPECT_STREQ(error.what(), "Value 'user' not found");
  }
}

}  // namespace
}  // namespace qxb
