/*
 * Writes compact JSON text straight onto the caller's string. Two parallel stacks, one entry per
 * open array or object, record whether that container has had a member yet and whether it is an
 * object. Every value goes through before_value, which places the separating comma. Key writes its
 * own comma and sets after_key_, so the value that follows adds none. Value walks a nlohmann tree
 * recursively through the same calls, and dump_json wraps that into one string.
 */
#include "platform/serialize/json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/web/json_writer.h"

namespace qxb::serialize {

void escape_json(std::string_view text, std::string& out) { web::EscapeJson(text, out); }

// A value that follows a key takes no comma, because Key already wrote it. A value at the top
// level takes none either. Otherwise only the first member of the innermost container goes without
// one: for [1,2] the first Integer writes "1" and clears the flag, and the second writes ",2".
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void JsonWriter::BeginArray() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  in_object_.push_back(false);
}

void JsonWriter::EndArray() {
  // The innermost open container must be an array; an empty stack is refused as well.
  if (in_object_.empty() || in_object_.back()) throw std::logic_error("EndArray outside an array");
  out_ += ']';
  first_.pop_back();
  in_object_.pop_back();
}

void JsonWriter::BeginObject() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  in_object_.push_back(true);
}

void JsonWriter::EndObject() {
  // This is also refused while a key is still waiting for its value, so text such as {"a":} can
  // never be written.
  if (in_object_.empty() || !in_object_.back() || after_key_)
    throw std::logic_error("EndObject outside an object");
  out_ += '}';
  first_.pop_back();
  in_object_.pop_back();
}

void JsonWriter::Key(std::string_view name) {
  if (in_object_.empty() || !in_object_.back() || after_key_)
    throw std::logic_error("Key outside an object");
  // In an object the comma belongs before the name; the value after it then skips before_value's
  // comma.
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  out_ += '"';
  escape_json(name, out_);
  out_ += "\":";
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  before_value();
  out_ += '"';
  escape_json(text, out_);
  out_ += '"';
}

void JsonWriter::Integer(int64_t v) {
  before_value();
  char buf[24];
  // 24 bytes hold any int64 text; the longest, "-9223372036854775808", is 20 characters.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

void JsonWriter::Double(double v) {
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  before_value();
  char buf[32];
  // to_chars without a precision gives the shortest text that reads back to the same double.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

void JsonWriter::RawNumber(std::string_view text) {
  before_value();
  out_.append(text);
}

void JsonWriter::Boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
  before_value();
  out_ += "null";
}

void JsonWriter::Value(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      BeginObject();
      for (const auto& [k, v] : value.items()) {
        Key(k);
        Value(v);
      }
      EndObject();
      break;
    case nlohmann::json::value_t::array:
      BeginArray();
      for (const auto& v : value) Value(v);
      EndArray();
      break;
    case nlohmann::json::value_t::string:
      String(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      Boolean(value.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      Integer(value.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      // An unsigned number can exceed INT64_MAX, so it is written from nlohmann's own text rather
      // than through Integer.
      RawNumber(value.dump());
      break;
    case nlohmann::json::value_t::number_float:
      Double(value.get<double>());
      break;
    default:
      // Null and every other kind not handled above are written as null.
      Null();
  }
}

std::string dump_json(const nlohmann::ordered_json& value) {
  std::string out;
  JsonWriter w(out);
  w.Value(value);
  return out;
}

}  // namespace qxb::serialize
