#include "platform/serialize/dataset_json.h"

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

Value from_json(const Field& f, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return Value();
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<int64_t>();
    case Json::value_t::number_unsigned:
      return static_cast<int64_t>(v.get<uint64_t>());
    case Json::value_t::number_float: {
      if (f.DataType() == db::ftBCD || f.DataType() == db::ftFMTBcd ||
          f.DataType() == db::ftCurrency) {
        db::Decimal d;
        if (db::parse_decimal(v.dump(), d)) return d;
      }
      return v.get<double>();
    }
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (f.DataType() == db::ftBlob) return db::Bytes{blob_bytes(s)};
      // Forms send an empty input as "": a number, date or flag left blank is not given.
      if (!holds_text(f) && text::is_blank(s)) return Value();
      return s;
    }
    default:
      throw DbError("Field '" + f.FieldName() + "': a JSON " + v.type_name() + " is not a value");
  }
}

Query* detail_named(Query& q, const std::string& key) {
  for (Query* d : q.Details())
    if (detail_key(*d) == lower(key)) return d;
  return nullptr;
}

void set_fields(Query& q, const Json& object) {
  for (const auto& [key, v] : object.items()) {
    if (v.is_array() || v.is_object()) continue;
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
