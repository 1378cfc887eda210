#include "platform/web/json_writer.h"

#include <gtest/gtest.h>

namespace qxb::web {
namespace {

TEST(JsonWriter, EscapesEverythingOutsidePrintableAscii) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"Registro não encontrado!", R"("Registro n\u00e3o encontrado!")"},
      {"Março", R"("Mar\u00e7o")"},
      {"\x01\n\t", R"("\u0001\u000a\u0009")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},  // beyond the basic plane: a surrogate pair
      {"\xE2\x82\xAC", R"("\u20ac")"},
      {"\xC3", R"("\ufffd")"},          // truncated sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},  // overlong form
      {"\x7F", "\"\x7F\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJsonText(Json(c.input)), c.expected) << c.input;
}

TEST(JsonWriter, KeepsMemberOrderAndValueForms) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr, 1.5, -7, "é"});
  value["m"] = Json::object();
  EXPECT_EQ(ToJsonText(value), R"({"z":1,"a":[true,null,1.5,-7,"\u00e9"],"m":{}})");
  EXPECT_EQ(ToJsonText(Json::parse(ToJsonText(value))), ToJsonText(value));
}

}  // namespace
}  // namespace qxb::web
