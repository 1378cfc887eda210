/*
 * Formats DateTime values by a letter pattern and holds the process clock that tests can pin.
 * Formatter walks the pattern once, one token per Step, appending to out_. It remembers the last
 * letter token so that an "m" after an hour becomes minutes. fixed_now, guarded by
 * fixed_now_mutex, is the instant a ScopedFixedNow installs. Now answers it when set and reads the
 * system clock otherwise.
 */
#include "platform/rtl/date_time.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/rtl/text.h"

namespace qxb::rtl {
namespace {

// Pads the magnitude and puts the sign in front, so padded(-5, 2) is "-05" and padded(123, 2)
// stays "123".
std::string padded(int number, int width) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return number < 0 ? "-" + digits : digits;
}

template <size_t N>
const std::string& name_at(const std::array<std::string, N>& names, int index) {
  // The empty string is static because the function returns a reference, which must outlive the
  // call when the index is out of range, as with the -1 that DayOfWeek gives.
  static const std::string none;
  return index >= 0 && index < static_cast<int>(N) ? names[index] : none;
}

class Formatter {
 public:
  // Holds only references, so a Formatter must not outlive `value` or `settings`; FormatDateTime
  // uses it within one expression.
  Formatter(const DateTime& value, const FormatSettings& settings)
      : value_(value), settings_(settings) {}

  std::string Run(const std::string& format) {
    size_t i = 0;
    while (i < format.size()) i = Step(format, i);
    return out_;
  }

 private:
  // Writes the token that starts at `i` and answers where the next one starts.
  size_t Step(const std::string& format, size_t i) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      // An unclosed quote writes the rest of the format as text: "'at hh" writes "at hh".
      const size_t close = format.find(c, i + 1);
      const size_t end = close == std::string::npos ? format.size() : close;
      out_.append(format, i + 1, end - i - 1);
      return close == std::string::npos ? end : end + 1;
    }
    if (c == '/') return Put(settings_.DateSeparator, i);
    if (c == ':') return Put(settings_.TimeSeparator, i);
    char token = text::upper(c);
    if (token < 'A' || token > 'Z') return Put(c, i);
    size_t count = 1;
    while (i + count < format.size() && text::upper(format[i + count]) == token) ++count;
    // last_token_ changes with every letter token, while non-letters leave it alone. So "hh:mm"
    // gives minutes, but "hh dd mm" gives the month.
    if (token == 'M' && last_token_ == 'H') token = 'N';
    last_token_ = token;
    Write(token, static_cast<int>(count), format.substr(i, count));
    return i + count;
  }

  size_t Put(char c, size_t i) {
    out_ += c;
    return i + 1;
  }

  void Write(char token, int count, const std::string& text) {
    switch (token) {
      case 'D':
        return WriteDay(count);
      case 'M':
        return WriteMonth(count);
      case 'Y':
        return WriteYear(count);
      case 'H':
        return Number(value_.hour, count >= 2 ? 2 : 1);
      case 'N':
        return Number(value_.minute, count >= 2 ? 2 : 1);
      case 'S':
        return Number(value_.second, count >= 2 ? 2 : 1);
      case 'Z':
        return Number(value_.millisecond, count >= 2 ? 3 : 1);
      default:
        out_ += text;
    }
  }

  void WriteYear(int count) {
    // For the year 2024, "yy" and a single "y" both write "24", while "yyy" and "yyyy" write
    // "2024".
    Number(count <= 2 ? value_.year % 100 : value_.year, count <= 2 ? 2 : 4);
  }

  void Number(int number, int width) { out_ += padded(number, width); }

  void WriteDay(int count) {
    if (count <= 2) return Number(value_.day, count);
    const int weekday = DayOfWeek(value_);
    out_ += count == 3 ? name_at(settings_.ShortDayNames, weekday)
                       : name_at(settings_.LongDayNames, weekday);
  }

  void WriteMonth(int count) {
    if (count <= 2) return Number(value_.month, count);
    out_ += count == 3 ? name_at(settings_.ShortMonthNames, value_.month - 1)
                       : name_at(settings_.LongMonthNames, value_.month - 1);
  }

  const DateTime& value_;
  const FormatSettings& settings_;
  std::string out_;
  char last_token_ = 0;
};

std::mutex fixed_now_mutex;
std::optional<DateTime> fixed_now;

}  // namespace

// Saves whatever was fixed before, so nested instances restore correctly when destroyed in reverse
// order of construction.
ScopedFixedNow::ScopedFixedNow(const DateTime& instant) {
  std::lock_guard lock(fixed_now_mutex);
  had_previous_ = fixed_now.has_value();
  if (had_previous_) previous_ = *fixed_now;
  fixed_now = instant;
}

ScopedFixedNow::~ScopedFixedNow() {
  std::lock_guard lock(fixed_now_mutex);
  if (had_previous_) {
    fixed_now = previous_;
  } else {
    fixed_now.reset();
  }
}

DateTime Now() {
  {
    std::lock_guard lock(fixed_now_mutex);
    if (fixed_now) return *fixed_now;
  }
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The milliseconds come from the same time_point as the seconds, so the two cannot straddle a
  // second boundary.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,           local.tm_hour,
                  local.tm_min,         local.tm_sec,     static_cast<int>(millis)};
}

int DayOfWeek(const DateTime& value) {
  using namespace std::chrono;
  // Range-checks the month and day before building the chrono date. c_encoding counts 0 for
  // Sunday, which matches the order of the day-name arrays.
  if (value.month < 1 || value.month > 12 || value.day < 1 || value.day > 31) return -1;
  const sys_days date{year{value.year} / month{static_cast<unsigned>(value.month)} /
                      day{static_cast<unsigned>(value.day)}};
  return static_cast<int>(weekday{date}.c_encoding());
}

std::string FormatDateTime(const std::string& format, const DateTime& value,
                           const FormatSettings& settings) {
  return Formatter(value, settings).Run(format);
}

}  // namespace qxb::rtl
