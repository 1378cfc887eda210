#include "platform/serialize/json_writer.h"

#include <gtest/gtest.h>

namespace qxb::serialize {
namespace {

TEST(JsonWriter, EscapesControlAndNonAsciiCharacters) {
  struct Case {
    std::string text, escaped;
  };
  const std::vector<Case> cases = {
      {"plain /text/", "plain /text/"},
      {"ação", "a\\u00e7\\u00e3o"},
      {"€", "\\u20ac"},
      {"😀", "\\ud83d\\ude00"},
      {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
      {"\"q\" \\ \n\r\t\b\f", "\\\"q\\\" \\\\ \\u000a\\u000d\\u0009\\u0008\\u000c"},
      {"bad \xff byte", "bad \\ufffd byte"},
      {"cut \xc3", "cut \\ufffd"},
      {std::string("nul\0in", 6), "nul\\u0000in"},
  };
  for (const auto& c : cases) {
    std::string out;
    escape_json(c.text, out);
    EXPECT_EQ(out, c.escaped) << c.text;
  }
}

TEST(JsonWriter, WritesStructureAndNlohmannValuesTheSameWay) {
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Integer(-3);
  w.Double(0.1);
  // The product overflows to infinity, which the expected text shows written as null.
  w.Double(1e300 * 1e10);
  w.RawNumber("12.50");
  w.Boolean(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("ç");
  w.String("é");
  w.EndObject();
  EXPECT_EQ(out, "{\"a\":[-3,0.1,null,12.50,true,null,{}],\"\\u00e7\":\"\\u00e9\"}");

  auto value =
      nlohmann::ordered_json::parse(R"({"z":1,"a":[2.5,"ç",false,null],"u":18446744073709551615})");
  EXPECT_EQ(dump_json(value),
            "{\"z\":1,\"a\":[2.5,\"\\u00e7\",false,null],\"u\":18446744073709551615}");

  std::string bad;
  JsonWriter misuse(bad);
  misuse.BeginArray();
  EXPECT_THROW(misuse.Key("x"), std::logic_error);
  EXPECT_THROW(misuse.EndObject(), std::logic_error);
}

}  // namespace
}  // namespace qxb::serialize
