#include "platform/serialize/json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace qxb::serialize {

namespace {

const char kHex[] = "0123456789abcdef";

void put_u(uint32_t unit, std::string& out) {
  char buf[6] = {
      '\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
      kHex[unit & 15]};
  out.append(buf, 6);
}

// Decodes one UTF-8 sequence at `i`; invalid input gives U+FFFD and consumes one byte.
uint32_t decode(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

void escape_json(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      size_t start = i;
      while (i < text.size()) {
        auto d = static_cast<unsigned char>(text[i]);
        if (d < 32 || d >= 127 || d == '"' || d == '\\') break;
        ++i;
      }
      out.append(text.substr(start, i - start));
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 128) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          put_u(c, out);
      }
      ++i;
    } else {
      uint32_t cp = decode(text, i);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        put_u(0xD800 + (cp >> 10), out);
        put_u(0xDC00 + (cp & 0x3FF), out);
      } else {
        put_u(cp, out);
      }
    }
  }
}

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
  if (in_object_.empty() || !in_object_.back() || after_key_)
    throw std::logic_error("EndObject outside an object");
  out_ += '}';
  first_.pop_back();
  in_object_.pop_back();
}

void JsonWriter::Key(std::string_view name) {
  if (in_object_.empty() || !in_object_.back() || after_key_)
    throw std::logic_error("Key outside an object");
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
      RawNumber(value.dump());
      break;
    case nlohmann::json::value_t::number_float:
      Double(value.get<double>());
      break;
    default:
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
