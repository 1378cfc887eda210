// The process's regional settings: the formats and names that dates, times and numbers are
// written with, fixed to those of the Brazilian servers the system was made for.
//
// The object is built on first use and never changes afterwards, so any thread may read it.
#ifndef QXB_PLATFORM_RTL_FORMAT_SETTINGS_H
#define QXB_PLATFORM_RTL_FORMAT_SETTINGS_H

#include <array>
#include <string>

namespace qxb::rtl {

struct FormatSettings {
  std::string ShortDateFormat;
  std::string LongTimeFormat;
  char DateSeparator;
  char TimeSeparator;
  char DecimalSeparator;
  char ThousandSeparator;
  // Index 0 is January; texts are UTF-8.
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 12> ShortMonthNames;
  // Index 0 is Sunday.
  std::array<std::string, 7> LongDayNames;
  std::array<std::string, 7> ShortDayNames;
};

// The process-wide settings; the reference stays valid until the process ends.
const FormatSettings& regional_settings();

}  // namespace qxb::rtl

#endif
