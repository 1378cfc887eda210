// Small text routines of the whole tree: trimming, ASCII case, case-blind comparison and UTF-8
// decoding. Code above platform/ reaches them through framework/utils/text_utils.h. Pure,
// thread-safe.
//
// Case is ASCII only: other bytes, UTF-8 sequences included, are kept and compared as they are.
#ifndef QXB_PLATFORM_RTL_TEXT_H
#define QXB_PLATFORM_RTL_TEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace qxb::text {

// The part of `s` without leading and trailing characters found in `chars` (" \t" for the
// optional white space of HTTP); it points into `s`.
constexpr std::string_view trim_view(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

inline std::string trim(std::string_view s, std::string_view chars) {
  return std::string(trim_view(s, chars));
}

// `s` without leading and trailing blanks and control characters: every byte up to ' ', as the
// RTL's Trim.
inline std::string trim(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= ' ') --end;
  return std::string(s.substr(begin, end - begin));
}

// Whether `s` holds nothing but blanks and control characters (as trim removes).
inline bool is_blank(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

// The value of a hexadecimal digit, -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lower(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

inline std::string upper(std::string s) {
  for (char& c : s) c = upper(c);
  return s;
}

// Equal but for the case of ASCII letters.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The parts of `s` between separators, empty ones included: "" is one empty part, "a;" is "a"
// and "".
inline std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = s.find(separator); at != std::string_view::npos; at = s.find(separator, start)) {
    parts.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

// Decodes the UTF-8 sequence at `text[i]` (i < text.size()) and advances `i` past it. A byte
// that cannot start a sequence, or a sequence cut short, gives U+FFFD and is passed over as far as
// it went before it broke (the maximal subpart, as the Unicode standard and WHATWG decoders do), so
// the byte that broke it starts the next sequence.
char32_t decode_utf8(std::string_view text, size_t& i);
// Appends `code` (a Unicode scalar value) to `out` in UTF-8.
void append_utf8(char32_t code, std::string& out);
// `bytes` as valid UTF-8: every ill-formed sequence replaced by U+FFFD as decode_utf8 reads it;
// valid text comes back unchanged.
std::string valid_utf8(std::string_view bytes);
// Whether `bytes` are well-formed UTF-8 throughout (what valid_utf8 gives back unchanged).
bool is_utf8(std::string_view bytes);

}  // namespace qxb::text

#endif  // QXB_PLATFORM_RTL_TEXT_H
