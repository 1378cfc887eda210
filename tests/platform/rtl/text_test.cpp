#include "platform/rtl/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxb::text {
namespace {

TEST(Text, TrimTakesEveryControlCharacterOrTheGivenOnes) {
  struct Case {
    std::string in, trimmed, without_ows;  // trim(in), trim(in, " \t")
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\r\n", "", "\r\n"},
      {"  a b  ", "a b", "a b"},
      {std::string("\0\x01x\x7f\x1f", 5), "x\x7f", std::string("\0\x01x\x7f\x1f", 5)},
      {"\tção\n", "ção", "ção\n"},
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},  // a byte of a UTF-8 sequence is never a blank
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty()) << c.in;
    EXPECT_EQ(trim(c.in, " \t"), c.without_ows) << c.in;
  }
  EXPECT_EQ(trim("//api/qxb/", "/"), "api/qxb");
  EXPECT_EQ(trim_view("a;b", ";"), "a;b");
}

TEST(Text, CaseChangesAndComparesAsciiLettersOnly) {
  EXPECT_EQ(lower("Ação-ÉZ_09"), "ação-Éz_09");
  EXPECT_EQ(upper("ação-éz_09"), "AçãO-éZ_09");
  EXPECT_EQ(lower('Q'), 'q');
  EXPECT_EQ(upper('@'), '@');
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},        {"Content-Type", "content-type", true},
      {"FB", "fb", true},    {"DriverID", "DriverI", false},
      {"ção", "ÇÃO", false},  // only ASCII letters fold
      {"[", "{", false},      // 0x5B and 0x7B differ by the case bit but are no letters
  };
  for (const auto& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}

TEST(Text, SplitKeepsEveryPart) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(split("", ';'), Parts{""});
  EXPECT_EQ(split("a", ';'), Parts{"a"});
  EXPECT_EQ(split("a;;b;", ';'), (Parts{"a", "", "b", ""}));
  EXPECT_EQ(split(";", ';'), (Parts{"", ""}));
}

}  // namespace
}  // namespace qxb::text
