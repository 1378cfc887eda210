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

}  // namespace qxb::text

#endif  // QXB_FRAMEWORK_UTILS_TEXT_UTILS_H
