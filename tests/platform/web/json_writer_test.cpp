/*
 * Checks the web JSON writer three ways: EscapeJson and ToJsonText over a table of strings,
 * ToJsonText over nlohmann values whose member order must be kept, and the streaming JsonWriter
 * with its checks on call order. Each string case runs both raw and wrapped as a Json string, so
 * both paths must escape alike.
 */
#include "platform/web/json_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qxb::web {
namespace {

TEST(JsonWriter, EscapesEverythingOutsidePrintableAscii) {
  struct Case {
    std::string input, escaped;
  } cases[] = {
      {"plain /text/", "plain /text/"},
      {"Registro não encontrado!", R"(Registro n\u00e3o encontrado!)"},
      {"Março", R"(Mar\u00e7o)"},
      {"ação", R"(a\u00e7\u00e3o)"},
      {"\x01\n\t", R"(\u0001\u000a\u0009)"},
      {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
      {"\"q\" \\ \n\r\t\b\f", R"(\"q\" \\ \u000a\u000d\u0009\u0008\u000c)"},
      {"a\"b\\c/d", R"(a\"b\\c/d)"},
      {std::string("nul\0in", 6), R"(nul\u0000in)"},
      {"\xF0\x9F\x98\x80", R"(\ud83d\ude00)"},  // beyond the basic plane: a surrogate pair
      {"\xE2\x82\xAC", R"(\u20ac)"},
      {"bad \xff byte", R"(bad \ufffd byte)"},
      {"\xC3", R"(\ufffd)"},  // truncated sequence
      {"cut \xc3", R"(cut \ufffd)"},
      {"\xC0\xAF", R"(\ufffd\ufffd)"},  // overlong form
      {"\x7F", "\x7F"},
  };
  for (const auto& c : cases) {
    std::string out;
    EscapeJson(c.input, out);
    EXPECT_EQ(out, c.escaped) << c.input;
    EXPECT_EQ(ToJsonText(Json(c.input)), "\"" + c.escaped + "\"") << c.input;
  }
}

TEST(JsonWriter, KeepsMemberOrderAndValueForms) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr, 1.5, -7, "é"});
  value["m"] = Json::object();
  EXPECT_EQ(ToJsonText(value), R"({"z":1,"a":[true,null,1.5,-7,"\u00e9"],"m":{}})");
  // Round trip: parsing the written text and writing it again must give the same text.
  EXPECT_EQ(ToJsonText(Json::parse(ToJsonText(value))), ToJsonText(value));

  // The largest unsigned 64-bit value must print in full, not as a float.
  value = Json::parse(R"({"z":1,"a":[2.5,"ç",false,null],"u":18446744073709551615})");
  EXPECT_EQ(ToJsonText(value),
            "{\"z\":1,\"a\":[2.5,\"\\u00e7\",false,null],\"u\":18446744073709551615}");
  // A whole float of a nlohmann value keeps its ".0"; a streamed one does not.
  EXPECT_EQ(ToJsonText(Json::array({2.0, 1e300 * 1e10})), "[2.0,null]");
}

TEST(JsonWriter, StreamsStructureAndValues) {
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Integer(-3);
  w.Double(0.1);
  // Streamed, 2.0 is written as 2, unlike the whole float of a Json value written by ToJsonText
  // above, and the infinite product is written as null.
  w.Double(2.0);
  w.Double(1e300 * 1e10);
  w.RawNumber("12.50");
  w.Boolean(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  // Value writes a whole Json value into the open array.
  w.Value(Json::array({1, "x"}));
  w.EndArray();
  w.Key("ç");
  w.String("é");
  w.EndObject();
  EXPECT_EQ(out, "{\"a\":[-3,0.1,2,null,12.50,true,null,{},[1,\"x\"]],\"\\u00e7\":\"\\u00e9\"}");

  std::string bad;
  JsonWriter misuse(bad);
  misuse.BeginArray();
  EXPECT_THROW(misuse.Key("x"), std::logic_error);
  EXPECT_THROW(misuse.EndObject(), std::logic_error);
  // An object holding a key that has no value yet may not be closed either.
  misuse.BeginObject();
  misuse.Key("k");
  EXPECT_THROW(misuse.EndObject(), std::logic_error);
}

}  // namespace
}  // namespace qxb::web
