#include "platform/web/json_writer.h"


namespace qxb::web {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kReplacement = 0xFFFD;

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

// Decodes one UTF-8 sequence at `text[i]`, advancing `i`; malformed input gives U+FFFD and
// consumes one byte.
char32_t decode_utf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return code;
}

void write_number(const Json& value, std::string& out) {
  // nlohmann writes numbers in the shortest form that reads back exactly.
  out += value.dump();
}

}  // namespace

void EscapeJson(std::string_view text, std::string& out) {
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.substr(start, i - start));
    if (i == text.size()) return;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      write_code_point(decode_utf8(text, i), out);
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

void WriteJsonString(std::string_view text, std::string& out) {
  out += '"';
  EscapeJson(text, out);
  out += '"';
}

void WriteJson(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      write_number(value, out);
      return;
    case Json::value_t::string:
      WriteJsonString(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        WriteJson(element, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        WriteJsonString(key, out);
        out += ':';
        WriteJson(element, out);
      }
      out += '}';
      return;
    }
  }
}

std::string ToJsonText(const Json& value) {
  std::string out;
  WriteJson(value, out);
  return out;
}

}  // namespace qxb::web
