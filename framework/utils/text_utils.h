// Small text routines shared across the framework. Pure, thread-safe.
#ifndef QXB_FRAMEWORK_UTILS_TEXT_UTILS_H
#define QXB_FRAMEWORK_UTILS_TEXT_UTILS_H

#include <string>
#include <string_view>

namespace qxb::text {

// `s` without leading and trailing blanks and control characters (as the RTL's Trim).
inline std::string trim(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= ' ') --end;
  return std::string(s.substr(begin, end - begin));
}

inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// ASCII letters only; other bytes (UTF-8 sequences included) are kept.
inline std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

inline std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

inline bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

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
