#include "platform/web/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxb::web {
namespace {

// Texts that nlohmann's parser takes or refuses, the grammar's corners among them: the reader
// agrees on each and builds the same value.
TEST(JsonReader, ReadsWhatTheGrammarAllowsAndNothingElse) {
  const std::vector<std::string> texts = {
      R"({"a": [1, -2, 0.5, true, false, null, "x"], "b": {}, "c": [], "a": 3})", " \t\r\n[ ] ",
      "\xEF\xBB\xBF{\"bom\": 1}", R"("\" \\ \/ \b \f \n \r \t \u00e9 \u20AC \ud83d\ude00 \u0000")",
      "\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "0", "-0.0", "1e+300", "123456789", "true",
      "null", R"([[[[{"deep": [[]]}]]]])",
      // Refused:
      "", " ", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1: 2}", "{'a': 1}", "[01]", "[1.]",
      "[.5]", "[-]", "[+1]", "[1e]", "[0x10]", "[NaN]", "[Infinity]", "tru", "nul", "[true false]",
      "\"abc", "\"\\x\"", "\"\\u12G4\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
      "\"\t\"", "\"\x01\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "\"\xC3\"", "\"\xFF\"", "[1] x", "{} {}", "[", "]", "{\"a\":}",
      "// c\n1", "\xEF\xBB\xBF"};
  for (const std::string& text : texts) {
    const Json expected = Json::parse(text, nullptr, false);
    const std::optional<Json> read = ReadJson(text);
    EXPECT_EQ(IsJson(text), !expected.is_discarded()) << text;
    if (expected.is_discarded()) {
      EXPECT_FALSE(read) << text;
    } else {
      ASSERT_TRUE(read) << text;
      EXPECT_EQ(read->dump(), expected.dump()) << text;
    }
  }
}

// Members keep the order they were sent in, and a repeated key its last value in the place of its
// first, in small objects and in wide ones, at every level.
TEST(JsonReader, MembersKeepTheirOrderAndARepeatedKeyItsLastValue) {
  std::string wide = "{";
  for (int i = 0; i < 40; ++i)
    wide += "\"k" + std::to_string(39 - i) + "\": " + std::to_string(i) + ",";
  wide += R"("k7": "seven", "k39": {"z": 1, "a": 2, "z": [3]}, "k7": null, "new": 1})";
  const struct {
    std::string text, expected;
  } cases[] = {
      {R"({"b": 1, "a": 2, "b": 3})", R"({"b":3,"a":2})"},
      {R"({"a": {"x": 1}, "b": 2, "a": [1, {"c": 1, "c": 2}]})", R"({"a":[1,{"c":2}],"b":2})"},
      {R"([{"k": 1, "k": 2, "k": 3}, {"k": 4}])", R"([{"k":3},{"k":4}])"},
      {wide, ""},
  };
  for (const auto& c : cases) {
    const std::optional<Json> read = ReadJson(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->dump(), c.expected.empty() ? Json::parse(c.text).dump() : c.expected) << c.text;
  }
  const Json read = *ReadJson(wide);
  std::vector<std::string> keys, sent;
  for (const auto& member : read.items()) keys.push_back(member.key());
  for (int i = 39; i >= 0; --i) sent.push_back("k" + std::to_string(i));
  sent.push_back("new");
  EXPECT_EQ(keys, sent);
  EXPECT_EQ(read["k39"].dump(), R"({"z":[3],"a":2})");
  EXPECT_TRUE(read["k7"].is_null());
}

// A number stays a number when its value writes back the text that was sent; otherwise the text
// is kept, so that no digit is lost.
TEST(JsonReader, NumbersKeepWhatWasSent) {
  const struct {
    const char* text;
    Json expected;
  } cases[] = {
      {"12", 12},
      {"-9223372036854775808", INT64_MIN},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", "18446744073709551616"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0.5", 0.5},
      {"0.1", 0.1},
      {"2.0", 2.0},
      {"1.50", "1.50"},
      {"1e2", "1e2"},
      {"1E-5", "1E-5"},
      {"12.5e+3", "12.5e+3"},
      {"-0", "-0"},
      {"1e400", "1e400"},
      {"0.12345678901234567890", "0.12345678901234567890"},
  };
  for (const auto& c : cases) {
    const std::optional<Json> read = ReadJson(std::string("[") + c.text + "]");
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ((*read)[0], c.expected) << c.text;
    EXPECT_EQ((*read)[0].type(), c.expected.type()) << c.text;
  }
}

// Each limit, just within and just past it, with its answer; the values of an object's members
// count, its keys do not.
TEST(JsonReader, LimitsRefuseTheTextAtTheFirstOnePassed) {
  const JsonLimits limits{3, 6, 5};
  const struct {
    std::string text;
    int status;  // 0: read
    const char* message;
  } cases[] = {
      {"[[[1]]]", 0, ""},
      {"[[[[1]]]]", 400, "JSON nested deeper than 3 levels"},
      {"[{\"a\":[]}, {}]", 0, ""},
      {"[{\"a\":[{}]}, {}]", 400, "JSON nested deeper than 3 levels"},
      {"[1,2,3,4,5]", 0, ""},
      {"[1,2,3,4,5,6]", 413, "JSON of more than 6 values"},
      {"{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}", 0, ""},
      {"{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6}", 413, "JSON of more than 6 values"},
      {"[-1.25]", 0, ""},
      {"[-1.255]", 400, "JSON number longer than 5 characters"},
      {"[123456", 400, "JSON number longer than 5 characters"},
  };
  for (const auto& c : cases) {
    for (const bool build : {false, true}) {
      try {
        const bool read = build ? ReadJson(c.text, limits).has_value() : IsJson(c.text, limits);
        EXPECT_EQ(c.status, 0) << c.text;
        EXPECT_TRUE(read) << c.text;
      } catch (const JsonLimitExceeded& e) {
        EXPECT_EQ(e.status(), c.status) << c.text;
        EXPECT_STREQ(e.what(), c.message) << c.text;
      }
    }
  }
}

// The default limits: the nesting serde_json allows, numbers as long as Jackson's, and a count of
// values far above what any form sends while a Base64 document of many MiB is one value.
TEST(JsonReader, DefaultLimitsTakeLargeDocumentsAndRefuseHostileShapes) {
  const std::string document(16 << 20, 'A');
  EXPECT_EQ(ReadJson("{\"pdf\": \"" + document + "\"}")->at("pdf").get_ref<const std::string&>(),
            document);
  EXPECT_TRUE(IsJson(std::string(128, '[') + std::string(128, ']')));
  EXPECT_THROW(IsJson(std::string(8 << 20, '[') + std::string(8 << 20, ']')), JsonLimitExceeded);
  std::string zeros = "[0";
  for (int i = 1; i < 99999; ++i) zeros += ",0";  // and the array: 100000 values
  EXPECT_TRUE(ReadJson(zeros + "]"));
  EXPECT_THROW(ReadJson(zeros + ",0]"), JsonLimitExceeded);
  EXPECT_TRUE(IsJson("[" + std::string(1000, '7') + "]"));
  EXPECT_THROW(IsJson("[" + std::string(1001, '7') + "]"), JsonLimitExceeded);
}

}  // namespace
}  // namespace qxb::web
