// A plain calendar date and time of day, and its formatting with the regional settings.
//
// Everything here is a pure function of its arguments except Now(); all of it is thread-safe.
// Now() is the one clock of the rules that depend on "today" (request deadlines, request times):
// tests fix it with ScopedFixedNow instead of depending on the real date.
#ifndef QXB_PLATFORM_RTL_DATE_TIME_H
#define QXB_PLATFORM_RTL_DATE_TIME_H

#include <string>

#include "platform/rtl/format_settings.h"

namespace qxb::rtl {

// Month and day count from 1; the other fields from 0. No time zone is attached.
struct DateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  bool operator==(const DateTime&) const = default;
};

// The current local time of the process, to the millisecond, or the instant a ScopedFixedNow
// holds.
DateTime Now();

// For tests: while it lives, Now() answers `instant` in every thread of the process; its end
// brings back whatever Now() answered before (the real clock, or an outer ScopedFixedNow).
class ScopedFixedNow {
 public:
  explicit ScopedFixedNow(const DateTime& instant);
  ~ScopedFixedNow();
  ScopedFixedNow(const ScopedFixedNow&) = delete;
  ScopedFixedNow& operator=(const ScopedFixedNow&) = delete;

 private:
  bool had_previous_;
  DateTime previous_;
};

// 0 for Sunday to 6 for Saturday (proleptic Gregorian calendar); -1 when the month or day is
// out of range.
int DayOfWeek(const DateTime& value);

// Writes `value` by `format`, letters read without regard to case:
//   d dd        day, without and with a leading zero;  ddd dddd  short and long day name
//   m mm        month number;  mmm mmmm  short and long month name
//   yy yyyy     year in two and four digits
//   h hh  n nn  s ss  hour, minute, second;  z zzz  milliseconds
// An "m" or "mm" that follows an hour token (with only non-letters between) means minutes, so
// "hh:mm" is a time. "/" and ":" write the date and time separators; text in '...' or "..." is
// written as it stands, without the quotes; any other character is written unchanged. Names of
// a month or day out of range are written as empty text.
std::string FormatDateTime(const std::string& format, const DateTime& value,
                           const FormatSettings& settings = regional_settings());

}  // namespace qxb::rtl

#endif
