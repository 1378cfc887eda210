/*
 * Converts query-key text into typed parameter values and throws EConvertError through refuse when
 * the whole text does not fit. Integers and numbers are checked by hand, then read with
 * std::from_chars. Dates take their separator and order from date_form_of, then pass through
 * parse_date_part, and read_date_time joins that with parse_time_part.
 */
#include "framework/params/param_values.h"

#include <charconv>
#include <vector>

#include "framework/utils/text_utils.h"
#include "platform/rtl/format_settings.h"

namespace qxb {

namespace {

[[noreturn]] void refuse(const std::string& value, const char* kind) {
  throw EConvertError("'" + value + "' is not a valid " + kind);
}

bool all_digits(std::string_view s, size_t min_len, size_t max_len) {
  if (s.size() < min_len || s.size() > max_len) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int to_int(std::string_view digits) {
  int n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

using text::split;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Two-digit years fall in the window of fifty years either side of 2000.
int full_year(std::string_view digits) {
  int year = to_int(digits);
  // Only one or two digits are widened: "24" gives 2024 and "75" gives 1975, while "024" stays
  // year 24.
  if (digits.size() <= 2) year += year < 50 ? 2000 : 1900;
  return year;
}

bool parse_date_part(std::string_view text, const DateForm& form, db::Date& out) {
  auto parts = split(text, form.separator);
  if (parts.size() != 3) return false;
  // Example: "25.12.2024" with form {'.', false} takes year "2024", month "12" and day "25". The
  // day is checked against its month, so "31.04.2024" and "29.02.2023" are refused.
  std::string_view year = form.year_first ? parts[0] : parts[2];
  std::string_view day = form.year_first ? parts[2] : parts[0];
  if (!all_digits(year, 1, 4) || !all_digits(parts[1], 1, 2) || !all_digits(day, 1, 2))
    return false;
  db::Date d{full_year(year), to_int(parts[1]), to_int(day)};
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > days_in_month(d.year, d.month))
    return false;
  out = d;
  return true;
}

bool parse_time_part(std::string_view text, db::Time& out) {
  std::string_view fraction;
  size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    fraction = text.substr(dot + 1);
    text = text.substr(0, dot);
    if (!all_digits(fraction, 1, 3)) return false;
  }
  auto parts = split(text, ':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  // A fraction needs seconds, so "10:30.5" is refused and "10:30:15.5" is read. The fraction is
  // padded on the right: ".5" becomes "500" and is stored as 5000.
  if (fraction.size() && parts.size() != 3) return false;
  for (const auto& p : parts)
    if (!all_digits(p, 1, 2)) return false;
  db::Time t{to_int(parts[0]), to_int(parts[1]), parts.size() == 3 ? to_int(parts[2]) : 0, 0};
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  if (fraction.size()) {
    std::string ms(fraction);
    ms.resize(3, '0');
    t.fraction = to_int(ms) * 10;
  }
  out = t;
  return true;
}

}  // namespace

DateForm date_form_of(const std::string& value) {
  // Example: "25.12.2024" has its first "." at index 2 and "2024-12-25" its first "-" at index 4.
  // Anything else, a bare time such as "10:30" included, falls to "/".
  if (value.find('.') == 2) return {'.', false};
  if (value.find('-') == 4) return {'-', true};
  return {'/', false};
}

int64_t read_integer(const std::string& value, int64_t min, int64_t max) {
  int64_t n = 0;
  const char* begin = value.data();
  const char* end = begin + value.size();
  // One leading "+" is skipped because from_chars accepts none, so "+7" gives 7. The texts "",
  // "7a" and any value outside [min, max] are refused.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, n);
  if (value.empty() || ec != std::errc() || ptr != end || n < min || n > max)
    refuse(value, "integer value");
  return n;
}

double read_float(const std::string& value) {
  std::string text = value;
  // Example with the comma as the regional separator: "12.5" becomes "12,5", then "12.5" for
  // from_chars. "1.000,5" ends with two separators and is refused, as are "." and "-".
  for (char& c : text)
    if (c == '.') c = ',';
  const char decimal = rtl::regional_settings().DecimalSeparator;
  size_t separators = 0;
  for (char& c : text) {
    if (c == decimal) {
      c = '.';
      ++separators;
    }
  }
  size_t digits_from = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool digits = text.size() > digits_from;
  for (size_t i = digits_from; i < text.size(); ++i)
    digits = digits && (text[i] == '.' || (text[i] >= '0' && text[i] <= '9'));
  if (!digits || separators > 1 || text == "." || text.substr(digits_from) == ".")
    refuse(value, "floating point value");
  double n = 0;
  std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), text.data() + text.size(), n);
  return n;
}

db::Date read_date(const std::string& value) {
  db::Date d;
  if (!parse_date_part(value, date_form_of(value), d)) refuse(value, "date");
  return d;
}

db::DateTime read_date_time(const std::string& value) {
  db::DateTime dt;
  size_t blank = value.find(' ');
  std::string_view text(value);
  bool ok = false;
  if (blank == std::string::npos) {
    ok = parse_date_part(text, date_form_of(value), dt.date);
    // Without a blank, the text is tried as a date, then as a time alone. With a blank, the date
    // form is still chosen from the whole text.
    if (!ok && parse_time_part(text, dt.time)) {
      dt.date = db::Date{1899, 12, 30};
      ok = true;
    }
  } else {
    ok = parse_date_part(text.substr(0, blank), date_form_of(value), dt.date) &&
         parse_time_part(text.substr(blank + 1), dt.time);
  }
  if (!ok) refuse(value, "date and time");
  return dt;
}

}  // namespace qxb
