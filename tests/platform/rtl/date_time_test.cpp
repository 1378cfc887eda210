/*
 * Checks the date-time format tokens, separators taken from the settings, the default regional
 * settings and Now.
 */
#include "platform/rtl/date_time.h"

#include <gtest/gtest.h>

namespace qxb::rtl {
namespace {

struct FormatCase {
  const char* format;
  DateTime value;
  const char* expected;
};

// Fields in order are year, month, day, hour, minute, second and millisecond; 5 March 2024 is a
// Tuesday.
const DateTime kTuesday{2024, 3, 5, 14, 7, 9, 45};

TEST(FormatDateTimeTest, WritesTokensWithTheRegionalSettings) {
  // mm means minutes right after an hour token and months otherwise; text in double or single
  // quotes is literal, an unclosed quote runs to the end, year 987 pads to four digits, and month
  // 13 writes no name.
  const FormatCase cases[] = {
      {"dd/mm/yyyy", kTuesday, "05/03/2024"},
      {"d/m/yy", kTuesday, "5/3/24"},
      {"DD/MM/YYYY", kTuesday, "05/03/2024"},
      {"dd 'de' mmmm 'de' yyyy", kTuesday, "05 de Março de 2024"},
      {"mmm", {2024, 12, 1}, "dez"},
      {"mmmm", {2024, 2, 1}, "Fevereiro"},
      {"dddd, d", kTuesday, "Terça-feira, 5"},
      {"ddd", {2024, 3, 9}, "sáb"},
      {"hh:mm", kTuesday, "14:07"},
      {"hh mm", kTuesday, "14 07"},
      {"mm hh", kTuesday, "03 14"},
      {"hh:nn:ss.zzz", kTuesday, "14:07:09.045"},
      {"h:n:s.z", {2024, 3, 5, 4, 7, 9, 45}, "4:7:9.45"},
      {"dd/mm/yyyy hh:mm:ss", kTuesday, "05/03/2024 14:07:09"},
      {"yyyy", {987, 1, 1}, "0987"},
      {"\"yyyy\" yyyy", kTuesday, "yyyy 2024"},
      {"'hh:mm", kTuesday, "hh:mm"},
      {"dd-mm x", kTuesday, "05-03 x"},
      {"mmmm", {2024, 13, 1}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << c.format;
  }
}

TEST(FormatDateTimeTest, SeparatorsComeFromTheSettings) {
  // A copy of the defaults, in which '/' and ':' in a format stand for these separators instead.
  FormatSettings settings = regional_settings();
  settings.DateSeparator = '-';
  settings.TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", kTuesday, settings), "05-03-2024 14.07");
}

TEST(RegionalSettingsTest, DefaultsOfTheBrazilianServers) {
  const FormatSettings& s = regional_settings();
  // Together the default short date and long time formats give day/month/year and a time with
  // seconds.
  EXPECT_EQ(FormatDateTime(s.ShortDateFormat + " " + s.LongTimeFormat, kTuesday),
            "05/03/2024 14:07:09");
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.LongMonthNames.front(), "Janeiro");
  EXPECT_EQ(s.LongMonthNames.back(), "Dezembro");
  EXPECT_EQ(s.ShortMonthNames[1], "fev");
}

TEST(DateTimeTest, NowIsACalendarDate) {
  const DateTime now = Now();
  EXPECT_GE(now.year, 2024);
  // DayOfWeek must not be negative for the current date.
  EXPECT_GE(DayOfWeek(now), 0);
  EXPECT_LT(now.millisecond, 1000);
}

}  // namespace
}  // namespace qxb::rtl
