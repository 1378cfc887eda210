/*
 * Turns nlohmann values and streamed writer calls into ASCII-only JSON text appended to a string
 * the caller owns. EscapeJson copies runs of printable ASCII as they are and writes everything
 * else as an escape, with non-ASCII decoded to code points first. JsonWriter keeps two parallel
 * stacks, first_ and in_object_, with one entry per open container, plus the after_key_ flag.
 * before_value uses them to place commas, and close and Key use them to reject misplaced calls.
 * Value walks a nlohmann value recursively through the same public calls, and WriteJson and
 * ToJsonText wrap it.
 */
#include "platform/web/json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/rtl/text.h"

namespace qxb::web {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_u_escape(char16_t unit, std::string& out) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

void write_code_point(char32_t code, std::string& out) {
  if (code < 0x10000) {
    write_u_escape(static_cast<char16_t>(code), out);
  } else {
    code -= 0x10000;
    write_u_escape(static_cast<char16_t>(0xD800 + (code >> 10)), out);
    write_u_escape(static_cast<char16_t>(0xDC00 + (code & 0x3FF)), out);
  }
}

}  // namespace

void EscapeJson(std::string_view text, std::string& out) {
  // Plain means 0x20 to 0x7F except quote and backslash; such runs are appended in one piece
  // rather than byte by byte.
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.substr(start, i - start));
    if (i == text.size()) return;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // The loop does not move i here, so decode_utf8 must advance i past the sequence it reads.
      write_code_point(text::decode_utf8(text, i), out);
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      write_u_escape(c, out);
    }
  }
}

// A value right after a key takes no comma; at top level nothing is written; in a container every
// value but the first gets a comma before it.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

void JsonWriter::open(char bracket, bool object) {
  before_value();
  out_ += bracket;
  first_.push_back(true);
  in_object_.push_back(object);
}

// Throws when no container is open, when it is the other kind, or when a key still waits for its
// value; nothing is written before the check.
void JsonWriter::close(char bracket, bool object, const char* misuse) {
  if (in_object_.empty() || in_object_.back() != object || after_key_)
    throw std::logic_error(misuse);
  out_ += bracket;
  first_.pop_back();
  in_object_.pop_back();
}

void JsonWriter::BeginArray() { open('[', false); }
void JsonWriter::EndArray() { close(']', false, "EndArray outside an array"); }
void JsonWriter::BeginObject() { open('{', true); }
void JsonWriter::EndObject() { close('}', true, "EndObject outside an object"); }

// The comma goes before the key, and after_key_ then makes the value's before_value skip its own
// comma.
void JsonWriter::Key(std::string_view name) {
  if (in_object_.empty() || !in_object_.back() || after_key_)
    throw std::logic_error("Key outside an object");
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  out_ += '"';
  EscapeJson(name, out_);
  out_ += "\":";
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  before_value();
  out_ += '"';
  EscapeJson(text, out_);
  out_ += '"';
}

void JsonWriter::Integer(int64_t v) {
  before_value();
  // The longest int64, its minimum, takes 20 characters with the sign, so 24 bytes suffice.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

// JSON has no NaN or infinity, so such a value is written as null.
void JsonWriter::Double(double v) {
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  before_value();
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, p);
}

// The text is appended unchecked; the caller must pass a valid JSON number.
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

// Recursion depth follows the value's nesting; members are written in the order items() yields
// them.
void JsonWriter::Value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      BeginObject();
      for (const auto& [key, element] : value.items()) {
        Key(key);
        Value(element);
      }
      EndObject();
      return;
    case Json::value_t::array:
      BeginArray();
      for (const auto& element : value) Value(element);
      EndArray();
      return;
    case Json::value_t::string:
      String(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      Boolean(value.get<bool>());
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // nlohmann writes numbers in the shortest form that reads back exactly.
      RawNumber(value.dump());
      return;
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      Null();
      return;
  }
}

// A temporary writer appends to `out`, keeping whatever it already holds.
void WriteJson(const Json& value, std::string& out) { JsonWriter(out).Value(value); }

std::string ToJsonText(const Json& value) {
  std::string out;
  WriteJson(value, out);
  return out;
}

}  // namespace qxb::web
