/*
 * Converts a Value between its kinds and reads and writes the text forms of numbers, dates and
 * times. Each as_ method switches on kind(), which is the variant's index, and throws through
 * cannot() when the kind or text does not fit. Text input is trimmed of blanks and tabs and read
 * by the same parse_ functions exported to the JSON layer. Decimal scaling goes through pow10 and
 * rescale on int64_t. Time fractions are ten-thousandths of a second: read_time keeps four digits
 * and format_time shows three.
 */
#include "platform/db/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/db/error.h"
#include "platform/rtl/text.h"

namespace qxb::db {

namespace {

const char* kind_name(Value::Kind k) {
  // Indexed by Kind, so the order must follow the variant's alternatives; BorrowedBytes also reads
  // as "bytes".
  static const char* const names[] = {"null", "integer",   "decimal", "float",   "text", "date",
                                      "time", "timestamp", "bytes",   "Boolean", "bytes"};
  return names[static_cast<int>(k)];
}

[[noreturn]] void cannot(const Value& v, const char* target) {
  // Only text is quoted, e.g. Cannot convert text "abc" to integer.
  std::string text = v.kind() == Value::Kind::Text ? " \"" + v.as_string() + "\"" : "";
  throw DbError(std::string("Cannot convert ") + kind_name(v.kind()) + text + " to " + target);
}

// Returns 10^n by repeated multiplication; n of 0 or less gives 1.
int64_t pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Rescales exactly when widening; rounds half away from zero when narrowing.
int64_t rescale(int64_t unscaled, int from, int to) {
  // Widening multiplies: rescale(15, 1, 3) is 1500. Narrowing: rescale(1255, 3, 1) has div 100, q
  // 12, r 55, and 110 >= 100 gives 13; rescale(-1250, 3, 1) gives -13.
  if (to >= from) return unscaled * pow10(to - from);
  int64_t div = pow10(from - to);
  int64_t q = unscaled / div;
  int64_t r = unscaled % div;
  if (2 * (r < 0 ? -r : r) >= div) q += unscaled < 0 ? -1 : 1;
  return q;
}

// Text read as a number, date or time may carry blanks and tabs around it.
std::string_view trim(std::string_view s) { return text::trim_view(s, " \t"); }

// Needs exactly n digits at pos; on failure out may hold a partial value.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool valid_date(const Date& d) {
  // February gets 29 here, and the leap rule below refuses the 29th in other years (1900 no, 2000
  // yes).
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days[d.month - 1]) return false;
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return !(d.month == 2 && d.day == 29 && !leap);
}

// Reads "hh:nn[:ss[.fff...]]" from the start of `s`; returns the characters used, 0 on failure.
size_t read_time(std::string_view s, Time& t) {
  // Hours and minutes are two digits each, with the colon at index 2.
  if (!digits(s, 0, 2, t.hour) || s.size() < 5 || s[2] != ':' || !digits(s, 3, 2, t.minute))
    return 0;
  size_t pos = 5;
  t.second = 0;
  t.fraction = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, t.second)) return 0;
    pos += 3;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      // The first fraction digit counts 1000, then 100, 10 and 1, and any further digits are read
      // but dropped: ".12" gives 1200.
      int scale = 1000;
      size_t start = pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (scale > 0) t.fraction += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      // A point or comma with no digit after it fails.
      if (pos == start) return 0;
    }
  }
  // Ranges are checked after reading, so "24:00" and a 60th second are refused.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return 0;
  return pos;
}

// A zone designator after a time: "Z", "+hh:mm", "-hhmm", "+hh"; read and ignored.
bool zone_suffix(std::string_view s) {
  if (s.empty() || s == "Z" || s == "z") return true;
  if (s[0] != '+' && s[0] != '-') return false;
  int h, m;
  // "+05", "+0530" and "+05:30" are accepted; the digits are not range-checked and the offset is
  // discarded.
  if (s.size() == 3) return digits(s, 1, 2, h);
  if (s.size() == 5) return digits(s, 1, 2, h) && digits(s, 3, 2, m);
  if (s.size() == 6) return s[3] == ':' && digits(s, 1, 2, h) && digits(s, 4, 2, m);
  return false;
}

}  // namespace

const char* field_type_name(FieldType type) {
  static const char* const names[] = {
      "ftUnknown",  "ftString",    "ftFixedChar", "ftSmallint", "ftInteger",  "ftLargeint",
      "ftFloat",    "ftCurrency",  "ftBCD",       "ftFMTBcd",   "ftDate",     "ftTime",
      "ftDateTime", "ftTimeStamp", "ftBlob",      "ftMemo",     "ftWideMemo", "ftBoolean"};
  // Indexed by the enumerator's value, so the names follow FieldType's order.
  return names[type];
}

bool operator==(const Decimal& a, const Decimal& b) {
  // Compares at the larger scale so no digit is lost: {15,1} and {150,2} both become 150.
  int scale = a.scale > b.scale ? a.scale : b.scale;
  return rescale(a.unscaled, a.scale, scale) == rescale(b.unscaled, b.scale, scale);
}

int64_t Value::as_int64() const {
  switch (kind()) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
      return std::get<int64_t>(v_);
    case Kind::Decimal: {
      const Decimal& d = std::get<Decimal>(v_);
      return rescale(d.unscaled, d.scale, 0);
    }
    case Kind::Float:
      // llround rounds halves away from zero like rescale: 2.5 gives 3.
      return static_cast<int64_t>(std::llround(std::get<double>(v_)));
    case Kind::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Kind::Text: {
      std::string_view s = trim(std::get<std::string>(v_));
      int64_t out = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      // from_chars takes no leading '+', so "+7" and "12.00" fall through to the decimal path
      // below.
      if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return out;
      Decimal d;
      // Accepts the decimal only when it has no fraction: "12.00" gives 12, while "12.5" is
      // refused rather than rounded.
      if (parse_decimal(s, d) && d == Decimal{rescale(d.unscaled, d.scale, 0), 0})
        return rescale(d.unscaled, d.scale, 0);
      cannot(*this, "integer");
    }
    default:
      cannot(*this, "integer");
  }
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
      return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Decimal: {
      const Decimal& d = std::get<Decimal>(v_);
      // Goes through double, so large unscaled values lose precision.
      return static_cast<double>(d.unscaled) / static_cast<double>(pow10(d.scale));
    }
    case Kind::Float:
      return std::get<double>(v_);
    case Kind::Boolean:
      return std::get<bool>(v_) ? 1 : 0;
    case Kind::Text: {
      std::string_view s = trim(std::get<std::string>(v_));
      double out = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return out;
      cannot(*this, "float");
    }
    default:
      cannot(*this, "float");
  }
}

Decimal Value::as_decimal(int scale) const {
  switch (kind()) {
    case Kind::Null:
      return {0, scale};
    case Kind::Integer:
      // 7 at scale 2 becomes {700, 2}.
      return {std::get<int64_t>(v_) * pow10(scale), scale};
    case Kind::Decimal: {
      const Decimal& d = std::get<Decimal>(v_);
      return {rescale(d.unscaled, d.scale, scale), scale};
    }
    case Kind::Float:
      // Scales first, then rounds: 0.125 at scale 2 is 12.5, which rounds to {13, 2}.
      return {static_cast<int64_t>(std::llround(std::get<double>(v_) * pow10(scale))), scale};
    case Kind::Text: {
      Decimal d;
      // "1.005" at scale 2 parses to {1005, 3}, and rescale rounds it to {101, 2}.
      if (!parse_decimal(trim(std::get<std::string>(v_)), d)) cannot(*this, "decimal");
      return {rescale(d.unscaled, d.scale, scale), scale};
    }
    default:
      cannot(*this, "decimal");
  }
}

bool Value::as_bool() const {
  switch (kind()) {
    case Kind::Null:
      return false;
    case Kind::Boolean:
      return std::get<bool>(v_);
    case Kind::Integer:
      return std::get<int64_t>(v_) != 0;
    case Kind::Text: {
      const std::string& s = std::get<std::string>(v_);
      // Matched exactly, with no trimming; other spellings throw.
      if (s == "True" || s == "true" || s == "TRUE" || s == "1") return true;
      if (s == "False" || s == "false" || s == "FALSE" || s == "0") return false;
      cannot(*this, "Boolean");
    }
    default:
      cannot(*this, "Boolean");
  }
}

Date Value::as_date() const {
  switch (kind()) {
    case Kind::Null:
      return {};
    case Kind::Date:
      return std::get<Date>(v_);
    case Kind::DateTime:
      return std::get<DateTime>(v_).date;
    case Kind::Text: {
      DateTime dt;
      // Text may be a full date-time; only its date is kept.
      if (!parse_datetime(std::get<std::string>(v_), dt)) cannot(*this, "date");
      return dt.date;
    }
    default:
      cannot(*this, "date");
  }
}

Time Value::as_time() const {
  switch (kind()) {
    case Kind::Null:
      return {};
    case Kind::Time:
      return std::get<Time>(v_);
    case Kind::DateTime:
      return std::get<DateTime>(v_).time;
    case Kind::Text: {
      Time t;
      // Only a time on its own passes; a date before it fails.
      if (!parse_time(std::get<std::string>(v_), t)) cannot(*this, "time");
      return t;
    }
    default:
      cannot(*this, "time");
  }
}

DateTime Value::as_datetime() const {
  switch (kind()) {
    case Kind::Null:
      return {};
    case Kind::Date:
      // A date becomes that day at midnight.
      return {std::get<Date>(v_), {}};
    case Kind::DateTime:
      return std::get<DateTime>(v_);
    case Kind::Text: {
      DateTime dt;
      if (!parse_datetime(std::get<std::string>(v_), dt)) cannot(*this, "timestamp");
      return dt;
    }
    default:
      cannot(*this, "timestamp");
  }
}

std::string Value::as_string() const {
  switch (kind()) {
    case Kind::Null:
      return "";
    case Kind::Integer:
      return std::to_string(std::get<int64_t>(v_));
    case Kind::Decimal:
      return format_decimal(std::get<Decimal>(v_));
    case Kind::Float: {
      char buf[32];
      // to_chars writes the shortest text that reads back as the same double.
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, std::get<double>(v_));
      return std::string(buf, p);
    }
    case Kind::Text:
      return std::get<std::string>(v_);
    case Kind::Date:
      return format_date(std::get<Date>(v_));
    case Kind::Time:
      return format_time(std::get<Time>(v_));
    case Kind::DateTime: {
      const DateTime& dt = std::get<DateTime>(v_);
      return format_date(dt.date) + " " + format_time(dt.time);
    }
    case Kind::Bytes:
      return std::get<Bytes>(v_).data;
    case Kind::Boolean:
      return std::get<bool>(v_) ? "True" : "False";
    case Kind::BorrowedBytes:
      return std::string(std::get<BorrowedBytes>(v_).data);
  }
  return "";
}

std::optional<std::string_view> Value::raw_bytes() const {
  // The view points into this Value's storage and lasts only while the Value lives unchanged.
  if (const auto* owned = std::get_if<Bytes>(&v_)) return owned->data;
  if (const auto* borrowed = std::get_if<BorrowedBytes>(&v_)) return borrowed->data;
  return std::nullopt;
}

std::string format_date(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string format_time(const Time& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second,
                t.fraction / 10);
  return buf;
}

std::string format_iso(const DateTime& dt) {
  return format_date(dt.date) + "T" + format_time(dt.time) + "Z";
}

std::string format_decimal(const Decimal& d) {
  bool negative = d.unscaled < 0;
  // Negates in unsigned arithmetic so the most negative int64_t also has a magnitude.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(d.unscaled) : d.unscaled;
  std::string digits_text = std::to_string(magnitude);
  size_t scale = d.scale > 0 ? static_cast<size_t>(d.scale) : 0;
  // Trailing fraction zeros are dropped: {1250, 2} prints "12.5". A negative scale is treated as
  // 0.
  while (scale > 0 && digits_text.size() > 1 && digits_text.back() == '0') {
    digits_text.pop_back();
    --scale;
  }
  // Zero prints "0" at any scale and with no sign.
  if (digits_text == "0") return "0";
  std::string sign = negative ? "-" : "";
  if (scale == 0) return sign + digits_text;
  // {-1, 2} gives digits "1" under scale 2, so it prints "-0.01".
  if (digits_text.size() <= scale)
    return sign + "0." + std::string(scale - digits_text.size(), '0') + digits_text;
  size_t whole = digits_text.size() - scale;
  return sign + digits_text.substr(0, whole) + "." + digits_text.substr(whole);
}

bool parse_date(std::string_view s, Date& out) {
  DateTime dt;
  // The length is checked on the text as given, so only a date with nothing after it passes.
  if (!parse_datetime(s, dt) || s.size() != 10) return false;
  out = dt.date;
  return true;
}

bool parse_time(std::string_view s, Time& out) {
  s = trim(s);
  size_t used = read_time(s, out);
  return used > 0 && zone_suffix(s.substr(used));
}

bool parse_datetime(std::string_view s, DateTime& out) {
  s = trim(s);
  Date d;
  // The year has four digits, and the dashes sit at indexes 4 and 7.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, d.year) ||
      !digits(s, 5, 2, d.month) || !digits(s, 8, 2, d.day) || !valid_date(d))
    return false;
  out = {d, {}};
  if (s.size() == 10) return true;
  // The date and the time are joined by 'T', 't' or a blank.
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  std::string_view rest = s.substr(11);
  size_t used = read_time(rest, out.time);
  return used > 0 && zone_suffix(rest.substr(used));
}

bool parse_decimal(std::string_view s, Decimal& out) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  // A negative number may reach 2^63, the magnitude of INT64_MIN; a positive one stops at 2^63-1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  int scale = 0;
  bool point = false, any = false;
  for (char c : s) {
    // Only the first point is allowed; a second one fails as a non-digit.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying that magnitude*10 + digit stays within limit.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
    any = true;
    if (point) ++scale;
  }
  // "", "-" and "." have no digits and fail. A scale over 18 is refused, so pow10 of a parsed
  // scale stays within int64_t. Both "5." and ".5" are accepted.
  if (!any || scale > 18) return false;
  out = {negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude), scale};
  return true;
}

DateTime now_local() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  return {{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
          {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000) * 10}};
}

}  // namespace qxb::db
