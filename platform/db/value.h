// Values that cross the data layer: a null, an integer, an exact scaled decimal, a float, UTF-8
// text, a date, a time, a date-time, bytes or a Boolean; and the field types of the datasets.
//
// Values are plain copyable objects with no shared state; they are safe to use from any thread.
#ifndef QXB_PLATFORM_DB_VALUE_H
#define QXB_PLATFORM_DB_VALUE_H

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qxb::db {

// Field and parameter types, named as the services know them.
enum FieldType {
  ftUnknown,
  ftString,
  ftFixedChar,
  ftSmallint,
  ftInteger,
  ftLargeint,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftFMTBcd,
  ftDate,
  ftTime,
  ftDateTime,
  ftTimeStamp,
  ftBlob,
  ftMemo,
  ftWideMemo,
  ftBoolean,
};

// The enumerator's name ("ftInteger"), for messages.
const char* field_type_name(FieldType type);

// A calendar date; dates, times and date-times compare in calendar order.
struct Date {
  int year = 1;
  int month = 1;
  int day = 1;
  friend auto operator<=>(const Date&, const Date&) = default;
  friend bool operator==(const Date&, const Date&) = default;
};

// A time of day; `fraction` counts ten-thousandths of a second (the database's own precision).
struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int fraction = 0;
  friend auto operator<=>(const Time&, const Time&) = default;
  friend bool operator==(const Time&, const Time&) = default;
};

// A date and time without zone: the value as stored, never shifted.
struct DateTime {
  Date date;
  Time time;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// An exact decimal: `unscaled` / 10^`scale` (12.50 is {1250, 2}).
struct Decimal {
  int64_t unscaled = 0;
  int scale = 0;
  // Equal when the numbers are equal, whatever their scales (1.5 == 1.50).
  friend bool operator==(const Decimal& a, const Decimal& b);
};

// Raw bytes (binary blobs), kept apart from text so that they never pass a character-set change.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// Bytes that stay where they are (an upload inside the request's body), bound as a parameter
// without being copied. The caller keeps them alive and unchanged for every execution of the
// statement that binds them. Never held by a field: a field given one keeps a copy as Bytes.
struct BorrowedBytes {
  std::string_view data;
  friend bool operator==(const BorrowedBytes& a, const BorrowedBytes& b) {
    return a.data == b.data;
  }
};

class Value {
 public:
  enum class Kind {
    Null,
    Integer,
    Decimal,
    Float,
    Text,
    Date,
    Time,
    DateTime,
    Bytes,
    Boolean,
    BorrowedBytes
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  Value(Decimal v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Date v) : v_(v) {}
  Value(Time v) : v_(v) {}
  Value(DateTime v) : v_(v) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(bool v) : v_(v) {}
  Value(BorrowedBytes v) : v_(v) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Conversions. Each throws DbError with a message naming both kinds when the value cannot be
  // read as the asked type (text "abc" as an integer, a date as a Boolean); a null reads as 0, "",
  // false or the zero date.
  int64_t as_int64() const;
  double as_double() const;
  Decimal as_decimal(int scale) const;  // rounded half away from zero to `scale` digits
  bool as_bool() const;
  Date as_date() const;
  Time as_time() const;
  DateTime as_datetime() const;
  // Text form: integers and decimals as written in JSON, dates "yyyy-mm-dd", times
  // "hh:nn:ss.zzz", date-times "yyyy-mm-dd hh:nn:ss.zzz", Booleans "True"/"False", bytes as they
  // are, null "".
  std::string as_string() const;
  // Direct access, only for the matching kind (std::bad_variant_access otherwise).
  const Bytes& bytes() const { return std::get<Bytes>(v_); }
  // The bytes of a Bytes or BorrowedBytes value, where they lie; nullopt for the other kinds.
  std::optional<std::string_view> raw_bytes() const;
  const Decimal& decimal() const { return std::get<Decimal>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, int64_t, Decimal, double, std::string, Date, Time, DateTime, Bytes,
               bool, BorrowedBytes>
      v_;
};

// Text forms used by the JSON layer and the parameters. The parsers accept ISO 8601
// ("2024-03-05", "13:04:05.120", "2024-03-05T13:04:05.120Z"; the zone designator is read and
// ignored, so the value is never shifted) and return false on anything else.
std::string format_date(const Date& d);        // "yyyy-mm-dd"
std::string format_time(const Time& t);        // "hh:nn:ss.zzz"
std::string format_iso(const DateTime& dt);    // "yyyy-mm-ddThh:nn:ss.zzzZ"
std::string format_decimal(const Decimal& d);  // "12.5", "-0.01", "3"
bool parse_date(std::string_view s, Date& out);
bool parse_time(std::string_view s, Time& out);
bool parse_datetime(std::string_view s, DateTime& out);  // a date alone gives midnight
bool parse_decimal(std::string_view s, Decimal& out);

// The current local date and time of the process (for audit columns).
DateTime now_local();

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_VALUE_H
