#include "platform/serialize/dataset_json.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/db/error.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/text.h"

namespace qxb::serialize {

using db::DbError;
using db::Field;
using db::Query;
using db::Value;
using web::JsonWriter;
using Json = nlohmann::ordered_json;

namespace {

using text::lower;

// A blob member is its Base64 text; bad text is the data layer's error like any other value.
std::string blob_bytes(const std::string& text) {
  try {
    return rtl::base64_decode(text);
  } catch (const std::runtime_error& e) {
    throw DbError(e.what());
  }
}

// Builds a nlohmann value through the same calls as JsonWriter.
class JsonBuilder {
 public:
  void BeginArray() { open(Json::array()); }
  void BeginObject() { open(Json::object()); }
  void EndArray() { close(); }
  void EndObject() { close(); }
  void Key(std::string_view name) { key_ = std::string(name); }
  void String(std::string_view text) { put(Json(std::string(text))); }
  void Integer(int64_t v) { put(Json(v)); }
  void Double(double v) { put(Json(v)); }
  void RawNumber(std::string_view text) { put(Json::parse(text)); }
  void Boolean(bool v) { put(Json(v)); }
  void Null() { put(Json()); }
  Json result;

 private:
  void put(Json v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (stack_.back()->is_object()) {
      (*stack_.back())[key_] = std::move(v);
    } else {
      stack_.back()->push_back(std::move(v));
    }
  }
  void open(Json v) {
    Json* slot;
    if (stack_.empty()) {
      result = std::move(v);
      slot = &result;
    } else if (stack_.back()->is_object()) {
      slot = &((*stack_.back())[key_] = std::move(v));
    } else {
      stack_.back()->push_back(std::move(v));
      slot = &stack_.back()->back();
    }
    stack_.push_back(slot);
  }
  void close() { stack_.pop_back(); }
  std::vector<Json*> stack_;
  std::string key_;
};

template <typename Out>
void write_value(const Field& f, Out& out) {
  const Value& v = f.AsValue();
  switch (v.kind()) {
    case Value::Kind::Null:
      out.Null();
      break;
    case Value::Kind::Integer:
      out.Integer(v.as_int64());
      break;
    case Value::Kind::Decimal:
      out.RawNumber(db::format_decimal(v.decimal()));
      break;
    case Value::Kind::Float:
      out.Double(v.as_double());
      break;
    case Value::Kind::Boolean:
      out.Boolean(v.as_bool());
      break;
    case Value::Kind::Date:
      out.String(db::format_date(v.as_date()));
      break;
    case Value::Kind::Time:
      out.String(db::format_time(v.as_time()));
      break;
    case Value::Kind::DateTime:
      if (f.DataType() == db::ftDate)
        out.String(db::format_date(v.as_date()));
      else
        out.String(db::format_iso(v.as_datetime()));
      break;
    case Value::Kind::Bytes:
    case Value::Kind::BorrowedBytes:
      out.String(rtl::base64_encode(*v.raw_bytes()));
      break;
    case Value::Kind::Text:
      if (f.DataType() == db::ftBlob)
        out.String(rtl::base64_encode(v.as_string()));
      else
        out.String(v.text());
      break;
  }
}

std::vector<const Field*> visible_fields(const Query& q) {
  std::vector<const Field*> out;
  for (const auto& f : q.Fields())
    if (f->Visible()) out.push_back(f);
  return out;
}

template <typename Out>
void write_array_of(Query& q, Out& out, bool top);

template <typename Out>
void write_row(Query& q, const std::vector<const Field*>& fields, Out& out) {
  out.BeginObject();
  for (const Field* f : fields) {
    out.Key(lower(f->FieldName()));
    write_value(*f, out);
  }
  for (Query* d : q.Details()) {
    if (!d->Active() || d->IsEmpty()) continue;
    out.Key(detail_key(*d));
    write_array_of(*d, out, false);
  }
  out.EndObject();
}

// Only an answer's own dataset of one field becomes plain values; nested details stay records.
template <typename Out>
void write_array_of(Query& q, Out& out, bool top) {
  out.BeginArray();
  if (q.Active()) {
    std::vector<const Field*> fields = visible_fields(q);
    bool plain = top && fields.size() == 1 && q.Details().empty();
    for (q.First(); !q.Eof(); q.Next()) {
      if (plain)
        write_value(*fields[0], out);
      else
        write_row(q, fields, out);
    }
  }
  out.EndArray();
}

template <typename Out>
void write_object_of(Query& q, Out& out) {
  if (!q.Active() || q.IsEmpty()) {
    out.BeginObject();
    out.EndObject();
    return;
  }
  write_row(q, visible_fields(q), out);
}

bool holds_text(const Field& f) {
  switch (f.DataType()) {
    case db::ftUnknown:
    case db::ftString:
    case db::ftFixedChar:
    case db::ftMemo:
    case db::ftWideMemo:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void refuse(const Field& f, const std::string& why) {
  throw ValueRefused("Field '" + f.FieldName() + "': " + why);
}

// A JSON number's text as sign, digits and power of ten: ±digits × 10^exponent, the digits
// without leading or trailing zeros (none for zero).
struct NumberText {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
};

// Reads `s` when it is a number as JSON writes one; an exponent too large for any field is
// clamped, as its value is out of every range anyway.
bool read_number(std::string_view s, NumberText& out) {
  size_t i = 0;
  const auto digit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  out = {};
  if (i < s.size() && s[i] == '-') {
    out.negative = true;
    ++i;
  }
  if (!digit()) return false;
  if (s[i] == '0' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') return false;
  for (; digit(); ++i) out.digits += s[i];
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit()) return false;
    for (; digit(); ++i, --out.exponent) out.digits += s[i];
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool minus = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit()) return false;
    int64_t e = 0;
    for (; digit(); ++i) e = std::min<int64_t>(e * 10 + (s[i] - '0'), 1000000000);
    out.exponent += minus ? -e : e;
  }
  if (i != s.size()) return false;
  const size_t first = out.digits.find_first_not_of('0');
  out.digits.erase(0, first == std::string::npos ? out.digits.size() : first);
  while (!out.digits.empty() && out.digits.back() == '0') {
    out.digits.pop_back();
    ++out.exponent;
  }
  return true;
}

enum class Fit { Exact, OutOfRange, TooPrecise };

// `n` × 10^scale as a whole number within [min, max].
Fit scaled(const NumberText& n, int scale, int64_t min, int64_t max, int64_t& out) {
  out = 0;
  if (n.digits.empty()) return Fit::Exact;
  const int64_t shift = n.exponent + scale;
  if (static_cast<int64_t>(n.digits.size()) + shift > 19) return Fit::OutOfRange;
  if (shift < 0) return Fit::TooPrecise;
  uint64_t magnitude = 0;
  for (char c : n.digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  for (int64_t k = 0; k < shift; ++k) magnitude *= 10;
  const uint64_t limit = n.negative ? 0 - static_cast<uint64_t>(min) : static_cast<uint64_t>(max);
  if (magnitude > limit) return Fit::OutOfRange;
  out = n.negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return Fit::Exact;
}

Value whole_number(const Field& f, std::string_view text, const NumberText& n) {
  const auto [min, max] = f.StoredRange();
  int64_t v = 0;
  switch (scaled(n, 0, min, max, v)) {
    case Fit::Exact:
      return v;
    case Fit::OutOfRange:
      refuse(f, "Value " + std::string(text) + " is out of range");
    case Fit::TooPrecise:
      refuse(f, "Value " + std::string(text) + " is not a whole number");
  }
  return v;
}

// A decimal field keeps its own number of decimals (a currency four; an unsized one what was
// sent, up to 18).
Value decimal_number(const Field& f, std::string_view text, const NumberText& n) {
  int scale = f.DataType() == db::ftCurrency ? 4 : f.Size();
  if (scale <= 0) scale = static_cast<int>(std::clamp<int64_t>(-n.exponent, 0, 18));
  const auto [min, max] = f.StoredRange();
  int64_t v = 0;
  switch (scaled(n, scale, min, max, v)) {
    case Fit::Exact:
      return db::Decimal{v, scale};
    case Fit::OutOfRange:
      refuse(f, "Value " + std::string(text) + " is out of range");
    case Fit::TooPrecise:
      refuse(f, "Value " + std::string(text) + " has more than " + std::to_string(scale) +
                    " decimal places");
  }
  return db::Decimal{v, scale};
}

// A number below the least denormal takes the nearest double, a zero of its sign; one above the
// greatest double is refused.
Value float_number(const Field& f, std::string_view text, const NumberText& n) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  const bool below_one = static_cast<int64_t>(n.digits.size()) + n.exponent <= 0;
  if (ec == std::errc::result_out_of_range && below_one) return n.negative ? -0.0 : 0.0;
  if (ec != std::errc() || !std::isfinite(d)) {
    refuse(f, "Value " + std::string(text) + " is out of range");
  }
  return d;
}

// The number `text` as the field holds it exactly (a float field: the nearest double); nullopt
// for a field of another kind.
std::optional<Value> numeric_value(const Field& f, std::string_view text) {
  NumberText n;
  if (!read_number(text, n)) return std::nullopt;
  switch (f.DataType()) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint:
      return whole_number(f, text, n);
    case db::ftBCD:
    case db::ftFMTBcd:
    case db::ftCurrency:
      return decimal_number(f, text, n);
    case db::ftFloat:
      return float_number(f, text, n);
    default:
      return std::nullopt;
  }
}

// A number keeps the text it was sent as (the body reader writes back every number as sent): a
// text field takes it as it stands, a numeric field exactly or not at all; other fields convert
// it as they convert any value.
Value number_value(const Field& f, const Json& v) {
  const std::string text = v.dump();
  if (holds_text(f)) return text;
  if (std::optional<Value> number = numeric_value(f, text)) return *number;
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX) return text;
  return v.get<int64_t>();
}

Value from_json(const Field& f, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return Value();
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return number_value(f, v);
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (f.DataType() == db::ftBlob) return db::Bytes{blob_bytes(s)};
      if (holds_text(f)) return s;
      // Forms send an empty input as "": a number, date or flag left blank is not given.
      if (text::is_blank(s)) return Value();
      // A number no JSON number type holds as sent arrives as its text: numeric text is taken as
      // exactly as a number.
      if (auto number = numeric_value(f, text::trim_view(s, " \t"))) return *number;
      return s;
    }
    default:
      refuse(f, std::string("a JSON ") + v.type_name() + " is not a value");
  }
}

Query* detail_named(Query& q, const std::string& key) {
  for (Query* d : q.Details())
    if (detail_key(*d) == lower(key)) return d;
  return nullptr;
}

void set_fields(Query& q, const Json& object) {
  for (const auto& [key, v] : object.items()) {
    Field* f = q.FindField(key);
    if (f == nullptr || !f->Visible() || f->ReadOnly()) continue;
    f->SetValue(from_json(*f, v));
  }
}

void load_details(Query& q, const Json& object) {
  for (const auto& [key, v] : object.items()) {
    if (!v.is_array()) continue;
    Query* d = detail_named(q, key);
    if (d == nullptr || !d->Active()) continue;
    for (const auto& item : v) LoadFromJson(*d, &item);
  }
}

const Json& require_object(const Json* object) {
  if (object == nullptr || !object->is_object()) throw DbError("JSON not defined");
  return *object;
}

}  // namespace

std::string detail_key(const Query& detail) {
  std::string name = lower(detail.Name());
  return name.rfind("qry", 0) == 0 ? name.substr(3) : name;
}

void write_array(Query& dataset, JsonWriter& writer) { write_array_of(dataset, writer, true); }
void write_object(Query& dataset, JsonWriter& writer) { write_object_of(dataset, writer); }

std::string to_json_array_text(Query& dataset) {
  std::string out;
  JsonWriter w(out);
  write_array_of(dataset, w, true);
  return out;
}

std::string to_json_object_text(Query& dataset) {
  std::string out;
  JsonWriter w(out);
  write_object_of(dataset, w);
  return out;
}

Json to_json_array(Query& dataset) {
  JsonBuilder b;
  write_array_of(dataset, b, true);
  return std::move(b.result);
}

Json to_json_object(Query& dataset) {
  JsonBuilder b;
  write_object_of(dataset, b);
  return std::move(b.result);
}

namespace {

// Writes `obj` into the row buffer that Append or Edit just opened, posts it (cancelling the
// buffer when a member does not fit its field), then loads the nested details.
void post_object(Query& dataset, const Json& obj) {
  try {
    set_fields(dataset, obj);
    dataset.Post();
  } catch (...) {
    dataset.Cancel();
    throw;
  }
  load_details(dataset, obj);
}

}  // namespace

void LoadFromJson(Query& dataset, const Json* object) {
  const Json& obj = require_object(object);
  dataset.Append();
  post_object(dataset, obj);
}

void MergeFromJson(Query& dataset, const Json* object) {
  const Json& obj = require_object(object);
  dataset.Edit();
  post_object(dataset, obj);
}

}  // namespace qxb::serialize
