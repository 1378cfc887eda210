/*
 * Checks the JSON helpers: parsing text into an object or an array, where malformed text gives
 * nullopt and a well-formed value of the other kind throws EInvalidCast; pruning empty strings and
 * arrays from a body; reading scalars as text; and the S/N flag characters.
 */
#include "framework/utils/JSON.Helpers.h"

#include <gtest/gtest.h>

#include "framework/utils/SimNao.Types.h"

namespace qxb {
namespace {

TEST(JsonParseTest, ObjectHelperAnswersObjectsOnly) {
  EXPECT_EQ(TJSONObjectHelper::Parse(R"({"a":1})"), Json({{"a", 1}}));
  // Trailing text after a complete value, blank input and an invalid byte all count as malformed
  // and give nullopt, not a cast error.
  for (const char* malformed : {"{bad", "", "   ", R"({"a":1} x)", "\xff"}) {
    EXPECT_EQ(TJSONObjectHelper::Parse(malformed), std::nullopt) << malformed;
  }
  for (const char* other : {"[1]", R"("text")", "1", "true", "false", "null"}) {
    EXPECT_THROW(TJSONObjectHelper::Parse(other), EInvalidCast) << other;
  }
}

TEST(JsonParseTest, ArrayHelperAnswersArraysOnly) {
  EXPECT_EQ(TJSONArrayHelper::Parse("[1, {\"b\": 2}]"), Json::parse(R"([1, {"b": 2}])"));
  EXPECT_EQ(TJSONArrayHelper::Parse("[1,"), std::nullopt);
  EXPECT_EQ(TJSONArrayHelper::Parse(""), std::nullopt);
  try {
    TJSONArrayHelper::Parse(R"({"a":1})");
    FAIL() << "an object is not an array";
  } catch (const EInvalidCast& error) {
    EXPECT_STREQ(error.what(), "Invalid class typecast");
  }
}

struct Mail {
  std::string to, cc, subject;
  std::vector<std::string> attachments;
};
void to_json(Json& j, const Mail& m) {
  j = Json{{"to", m.to}, {"cc", m.cc}, {"subject", m.subject}, {"attachments", m.attachments}};
}

TEST(JsonHelperTest, ToJsonObjectDropsEmptyStringsAndArraysAtAnyDepth) {
  const Json body = Json::parse(R"({
    "to": "a@b", "cc": "", "list": [], "zero": 0, "none": null, "blank": " ",
    "inner": {"x": "", "y": [""], "z": {}},
    "items": [{"k": "", "v": 1}, ""]
  })");
  // Only empty strings and empty arrays held as object members are dropped, at any depth; zero,
  // null, a blank, an empty object and empty strings inside arrays all stay.
  EXPECT_EQ(TJsonHelper::ToJsonObject(body), Json::parse(R"({
    "to": "a@b", "zero": 0, "none": null, "blank": " ",
    "inner": {"y": [""], "z": {}},
    "items": [{"v": 1}, ""]
  })"));
  EXPECT_THROW(TJsonHelper::ToJsonObject(Json::array()), EInvalidCast);
}

TEST(JsonHelperTest, ToJsonObjectOfAStructKeepsMemberOrder) {
  // Mail converts through the to_json above; cc and attachments are empty and dropped, and the
  // dump lists to before subject, the insertion order rather than alphabetical order.
  const Json body = TJsonHelper::ToJsonObject(Mail{"a@b", "", "Hi", {}});
  EXPECT_EQ(body.dump(), R"({"to":"a@b","subject":"Hi"})");
}

TEST(JsonAsTextTest, ReadsScalarsAsText) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {"abc", "abc"},
      {12, "12"},
      {1.5, "1.5"},
      {true, "true"},
      {nullptr, ""},
      {Json::array(), std::nullopt},
      {Json::object(), std::nullopt},
  };
  // Null reads as an empty string; arrays and objects have no text and give nullopt.
  for (const auto& [value, expected] : cases) EXPECT_EQ(json_as_text(value), expected) << value;
}

TEST(SimNaoTest, FlagCharacters) {
  EXPECT_EQ(TSimNaoHelper::ToChar(TSimNao::Sim), "S");
  EXPECT_EQ(TSimNaoHelper::ToChar(TSimNao::Nao), "N");
  EXPECT_EQ(TSimNaoHelper::ToChar(BoolToSimNao(true)), "S");
  EXPECT_EQ(TSimNaoHelper::ToChar(BoolToSimNao(false)), "N");
  // The flag is the upper-case letter, so lower case does not match.
  EXPECT_NE(std::string("s"), TSimNaoHelper::ToChar(TSimNao::Sim));
  EXPECT_EQ(static_cast<int>(TSimNao::Sim), 1);
}

}  // namespace
}  // namespace qxb
