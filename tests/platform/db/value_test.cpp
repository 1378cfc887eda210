/*
 * Checks Value and the charset helpers with no server. Decimals must turn into text and back
 * exactly, and rescaling must round. ISO date-time text is read with its clock time kept and any
 * zone offset dropped. Failed conversions must name both the source kind and the target kind.
 * Single-byte character sets must convert to and from UTF-8.
 */
#include "platform/db/value.h"

#include <gtest/gtest.h>

#include "platform/db/charset.h"
#include "platform/db/error.h"

namespace qxb::db {
namespace {

// Text drops trailing zeros: {1250, 2} prints as "12.5" and {100, 2} as "1". Parsing that text
// must still compare equal to the original Decimal.
TEST(Value, DecimalsAreExactInTextAndRescaling) {
  struct Case {
    Decimal d;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1250, 2}, "12.5"},
      {{-1, 4}, "-0.0001"},
      {{0, 2}, "0"},
      {{100, 2}, "1"},
      {{-123456789012345678, 4}, "-12345678901234.5678"},
      {{999999999999999, 2}, "9999999999999.99"},
      {{INT64_MIN, 0}, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_decimal(c.d), c.text);
    Decimal back;
    // ASSERT stops the case here, so a failed parse never compares an unset Decimal.
    ASSERT_TRUE(parse_decimal(c.text, back)) << c.text;
    EXPECT_EQ(back, c.d) << c.text;
  }
  // Rescaling rounds half away from zero. 12.345 becomes 12.35, and -12.345 becomes -12.35, not
  // -12.34.
  EXPECT_EQ(Value(Decimal{12345, 3}).as_decimal(2), (Decimal{1235, 2}));
  EXPECT_EQ(Value(Decimal{-12345, 3}).as_decimal(2), (Decimal{-1235, 2}));
  EXPECT_EQ(Value("0.1").as_decimal(4), (Decimal{1000, 4}));
  // The empty text, a lone sign, a second point, stray letters and exponent notation are all
  // refused.
  for (const char* bad : {"", "-", "1.2.3", "12a", "1e5"}) {
    Decimal d;
    EXPECT_FALSE(parse_decimal(bad, d)) << bad;
  }
}

TEST(Value, IsoTextReadsWithoutZoneShift) {
  struct Case {
    std::string text;
    bool ok;
    DateTime expected;
  };
  // The fourth time field counts ten-thousandths of a second, so ".120" reads as 1200 and ".1" as
  // 1000. The offsets -03:00 and +0200 are dropped without shifting the hour. A trailing "UTC"
  // word is refused.
  const std::vector<Case> cases = {
      {"2024-03-05T13:04:05.120Z", true, {{2024, 3, 5}, {13, 4, 5, 1200}}},
      {"2024-03-05T13:04:05-03:00", true, {{2024, 3, 5}, {13, 4, 5, 0}}},
      {"2024-03-05T13:04:05.1+0200", true, {{2024, 3, 5}, {13, 4, 5, 1000}}},
      {"2024-03-05 13:04", true, {{2024, 3, 5}, {13, 4, 0, 0}}},
      {"2024-03-05", true, {{2024, 3, 5}, {}}},
      {"2024-02-29", true, {{2024, 2, 29}, {}}},
      {"2023-02-29", false, {}},
      {"2024-13-01", false, {}},
      {"05/03/2024", false, {}},
      {"2024-03-05T25:00:00", false, {}},
      {"2024-03-05T13:04:05 UTC", false, {}},
  };
  for (const auto& c : cases) {
    DateTime got;
    EXPECT_EQ(parse_datetime(c.text, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
  // Output truncates to milliseconds: 1239 prints as ".123". In the next line, 10 prints as
  // ".001".
  EXPECT_EQ(format_iso({{2024, 3, 5}, {13, 4, 5, 1239}}), "2024-03-05T13:04:05.123Z");
  EXPECT_EQ(format_time({7, 8, 9, 10}), "07:08:09.001");
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(format_date({987, 1, 2}), "0987-01-02");
}

TEST(Value, ConversionsFailWithBothKindsNamed) {
  struct Case {
    std::function<void()> convert;
    std::string message;
  };
  // Messages quote the text when the source is text. "1.5" is refused as an integer, while "2.000"
  // is accepted below.
  const std::vector<Case> cases = {
      {[] { Value("abc").as_int64(); }, "Cannot convert text \"abc\" to integer"},
      {[] { Value("1.5").as_int64(); }, "Cannot convert text \"1.5\" to integer"},
      {[] {
         Value(Date{2024, 1, 1}).as_bool();
       },
       "Cannot convert date to Boolean"},
      {[] { Value(true).as_date(); }, "Cannot convert Boolean to date"},
      {[] { Value("maybe").as_bool(); }, "Cannot convert text \"maybe\" to Boolean"},
      {[] { Value(Bytes{"x"}).as_double(); }, "Cannot convert bytes to float"},
  };
  for (const auto& c : cases) {
    try {
      c.convert();
      ADD_FAILURE() << c.message;
    } catch (const DbError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Surrounding spaces are ignored. The Decimal -2.5 rounds away from zero to -3. A full timestamp
  // converts to a date by keeping only its date part.
  EXPECT_EQ(Value(" 42 ").as_int64(), 42);
  EXPECT_EQ(Value("2.000").as_int64(), 2);
  EXPECT_EQ(Value(Decimal{-25, 1}).as_int64(), -3);
  EXPECT_EQ(Value("2024-01-02T03:04:05Z").as_date(), (Date{2024, 1, 2}));
}

TEST(Charset, SingleByteSetsConvertBothWays) {
  using detail::from_utf8;
  using detail::to_utf8;
  struct Case {
    int set;
    std::string bytes, utf8;
  };
  const std::vector<Case> cases = {
      {detail::kCsWin1252, "\x80", "€"},
      {detail::kCsWin1252, "a\xe7\xe3o", "ação"},
      {detail::kCsWin1252, "\x9f\x8c\x93\x94", "ŸŒ“”"},
      {detail::kCsLatin1, "\xe7\xff", "çÿ"},
      {detail::kCsUtf8, "ação", "ação"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8(c.bytes, c.set), c.utf8);
    EXPECT_EQ(from_utf8(c.utf8, c.set), c.bytes);
  }
  // A character that the target set cannot hold throws. Latin-1 has no euro sign, although WIN1252
  // maps it to 0x80.
  EXPECT_THROW(from_utf8("日", detail::kCsWin1252), DbError);
  EXPECT_THROW(from_utf8("€", detail::kCsLatin1), DbError);
  // Set names are matched without regard to case or the hyphen. The empty name falls back to
  // UTF-8, and an unknown name gives -1.
  EXPECT_EQ(detail::charset_id("win1252"), detail::kCsWin1252);
  EXPECT_EQ(detail::charset_id("utf-8"), detail::kCsUtf8);
  EXPECT_EQ(detail::charset_id(""), detail::kCsUtf8);
  EXPECT_EQ(detail::charset_id("KOI8R"), -1);
}

}  // namespace
}  // namespace qxb::db
