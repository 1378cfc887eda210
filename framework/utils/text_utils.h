// The text helpers of the framework and the API in qxb::text: the platform's own set (trim,
// is_blank, lower, upper, iequals, starts_with, split), so that the tree has one of each, and the
// few that only the code above platform/ needs.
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

}  // namespace qxb::text

#endif  // QXB_FRAMEWORK_UTILS_TEXT_UTILS_H
