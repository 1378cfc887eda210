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

// Each ill-formed sequence becomes one U+FFFD as far as it went before it broke; the byte that
// broke it starts the next one. Text with none is UTF-8.
TEST(Text, ValidUtf8ReplacesEachBrokenSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::string bytes, text;
  } cases[] = {
      {"valid text of every length", "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"U+FFFD itself", r, r},
      {"a byte that starts nothing", "a\xFFz\x80", "a" + r + "z" + r},
      {"a sequence cut short", "\xE2\x82!", r + "!"},
      {"cut short by the end", "x\xF0\x9F\x98", "x" + r},
      {"cut short by another lead", "\xE2\xC3\xA7", r + "\xC3\xA7"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", r + r + r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"a NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.text) << c.label;
    EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.text) << c.label;
  }
}

}  // namespace
}  // namespace qxb::text
