/*
 * Tests how IResponse collects messages and how TResponseHandler turns them into an HTTP answer.
 * Each Add call appends one object holding the message under "error", "warning" or "info", with a
 * "field" key first when a field is named. A blank message, a blank field name or a null field
 * pointer adds nothing, and Messages() then stays null. ToString joins trimmed messages with ". ".
 * The handler answers 400 with a JSON copy as soon as any message exists, and otherwise leaves the
 * web response untouched.
 */
#include <gtest/gtest.h>

#include <functional>

#include "framework/response/Server.Response.Handler.h"
#include "framework/response/Server.Response.h"

namespace qxb {
namespace {

using web::Json;

struct Field {
  std::string FieldName() const { return "NOME"; }
};
struct Column {
  std::string name() const { return "CPF"; }
};

using Adder = std::function<void(IResponse&)>;

struct AddCase {
  const char* what;
  Adder add;
  Json expected;  // null: nothing added
};

TEST(ResponseTest, AddOperationsStoreTheirMessageOrNothing) {
  const Field field;
  const Field* no_field = nullptr;
  // A case with a null expected value means the call must leave the response with no messages at
  // all.
  const AddCase cases[] = {
      {"error", [](IResponse& r) { r.AddError(" x "); }, {{"error", " x "}}},
      {"blank error", [](IResponse& r) { r.AddError("   "); }, nullptr},
      {"field error",
       [](IResponse& r) { r.AddError("x", "NOME"); },
       {{"field", "NOME"}, {"error", "x"}}},
      {"blank field", [](IResponse& r) { r.AddError("x", " "); }, nullptr},
      {"field object",
       [&](IResponse& r) { r.AddWarning("w", field); },
       {{"field", "NOME"}, {"warning", "w"}}},
      {"named column",
       [](IResponse& r) { r.AddInfo("i", Column{}); },
       {{"field", "CPF"}, {"info", "i"}}},
      {"field pointer",
       [&](IResponse& r) { r.AddError("e", &field); },
       {{"field", "NOME"}, {"error", "e"}}},
      {"null field pointer", [&](IResponse& r) { r.AddError("e", no_field); }, nullptr},
      {"info", [](IResponse& r) { r.AddInfo("i"); }, {{"info", "i"}}},
      {"info blank", [](IResponse& r) { r.AddInfo("", "F"); }, nullptr},
      {"not zero", [](IResponse& r) { r.AddWarningIfNotZero(-1, "w"); }, {{"warning", "w"}}},
      {"not zero on 0", [](IResponse& r) { r.AddWarningIfNotZero(0, "w"); }, nullptr},
      {"zero", [](IResponse& r) { r.AddWarningIfZero(0, "w"); }, {{"warning", "w"}}},
      {"zero on 5", [](IResponse& r) { r.AddWarningIfZero(5, "w"); }, nullptr},
      {"blank text", [](IResponse& r) { r.AddWarningIfBlank(" \t", "w"); }, {{"warning", "w"}}},
      {"blank on text", [](IResponse& r) { r.AddWarningIfBlank("a", "w"); }, nullptr},
      {"not blank", [](IResponse& r) { r.AddWarningIfNotBlank("a", "w"); }, {{"warning", "w"}}},
      {"not blank on blank", [](IResponse& r) { r.AddWarningIfNotBlank(" ", "w"); }, nullptr},
      {"true", [](IResponse& r) { r.AddWarningIfTrue(true, "w"); }, {{"warning", "w"}}},
      {"true on false", [](IResponse& r) { r.AddWarningIfTrue(false, "w"); }, nullptr},
      {"false", [](IResponse& r) { r.AddWarningIfFalse(false, "w"); }, {{"warning", "w"}}},
      {"conditional blank message", [](IResponse& r) { r.AddWarningIfTrue(true, " "); }, nullptr},
  };
  // A fresh response per case keeps each case from seeing another case's messages.
  for (const auto& c : cases) {
    const auto response = TResponse::New();
    c.add(*response);
    if (c.expected.is_null()) {
      EXPECT_FALSE(response->HasMessages()) << c.what;
      EXPECT_TRUE(response->IsEmpty()) << c.what;
      EXPECT_EQ(response->Messages(), nullptr) << c.what;
    } else {
      ASSERT_NE(response->Messages(), nullptr) << c.what;
      // Comparing the dump as well as the value checks key order, with "field" before the message
      // key, which JSON equality alone ignores.
      EXPECT_EQ(*response->Messages(), Json::array({c.expected})) << c.what;
      EXPECT_EQ(response->Messages()->at(0).dump(), c.expected.dump()) << c.what;
    }
  }
}

TEST(ResponseTest, AddsChainInOrder) {
  const auto response = TResponse::New();
  // Every Add returns the same shared pointer, which is what makes chaining possible.
  const auto same = response->AddError("a")->AddWarning("b", "F")->AddInfo("c");
  EXPECT_EQ(same, response);
  EXPECT_EQ(response->Messages()->dump(),
            R"([{"error":"a"},{"field":"F","warning":"b"},{"info":"c"}])");
}

// Messages are trimmed, and one already ending in '.' is not given a second one: "a." followed by
// "b" gives "a. b", not "a.. b".
TEST(ResponseTest, ToStringJoinsSentences) {
  const std::pair<std::function<void(IResponse&)>, const char*> cases[] = {
      {[](IResponse&) {}, ""},
      {[](IResponse& r) { r.AddError("  only  "); }, "only"},
      {[](IResponse& r) { r.AddError("a")->AddWarning("b"); }, "a. b"},
      {[](IResponse& r) { r.AddError("a.")->AddInfo("b", "F"); }, "a. b"},
      {[](IResponse& r) { r.AddError("a ")->AddError("b.")->AddError("c"); }, "a. b. c"},
  };
  for (const auto& [add, expected] : cases) {
    const auto response = TResponse::New();
    add(*response);
    EXPECT_EQ(response->ToString(), expected);
  }
}

TEST(ResponseHandlerTest, AnyMessageAnswers400WithACopyOfTheArray) {
  web::Response web_response;
  const auto response = TResponse::New();
  response->AddWarning("só um aviso");
  EXPECT_TRUE(TResponseHandler::New(web_response)->HasErrors(response));
  EXPECT_EQ(web_response.status, 400);
  EXPECT_EQ(web_response.content_type, "application/json");
  ASSERT_TRUE(web_response.json.has_value());
  EXPECT_EQ(*web_response.json, Json::parse(R"([{"warning":"só um aviso"}])"));
  // Adding after HasErrors leaves the web response at one element, so the handler stored a copy,
  // not a view.
  response->AddError("later");
  EXPECT_EQ(web_response.json->size(), 1u);
}

TEST(ResponseHandlerTest, ValidResponsesLeaveTheAnswerUntouched) {
  // A null shared pointer counts as valid, just like an empty response.
  for (const auto& response : {TResponse::New(), std::shared_ptr<IResponse>()}) {
    web::Response web_response;
    EXPECT_TRUE(TResponseHandler::New(web_response)->IsValid(response));
    EXPECT_EQ(web_response.status, 200);
    EXPECT_TRUE(web_response.content_type.empty());
    EXPECT_FALSE(web_response.json.has_value());
  }
  web::Response web_response;
  // Any message makes IsValid false and sets status 400 as a side effect.
  EXPECT_FALSE(TResponseHandler::New(web_response)->IsValid(TResponse::New()->AddError("e")));
  EXPECT_EQ(web_response.status, 400);
}

}  // namespace
}  // namespace qxb
