// The text helpers of the framework and the API in qxb::text: the platform's own set (trim,
// is_blank, lower, upper, iequals, starts_with, split), so that the tree has one of each, and the
// few that only the code above platform/ needs (replace_all, html_escape, hex_upper).
#ifndef QXB_FRAMEWORK_UTILS_TEXT_UTILS_H
#define QXB_FRAMEWORK_UTILS_TEXT_UTILS_H

#include <string>
#include <string_view>

#include "platform/rtl/text.h"

namespace qxb::text {

// `s` with every occurrence of `from` (not empty) replaced by `to`, left to right; case-sensitive.
inline std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// `s` safe as HTML text or attribute value: & < > " ' written as character references.
inline std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Two upper-case hexadecimal digits for each byte of `bytes`.
inline std::string hex_upper(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

}  // namespace qxb::text

#endif  // QXB_FRAMEWORK_UTILS_TEXT_UTILS_H
