/*
 * Turns the raw bytes of a settings file into UTF-8. A byte-order mark selects UTF-8 or UTF-16 of
 * either byte order. Without a mark, valid UTF-8 passes through unchanged and anything else is
 * read as Windows-1252.
 */
#include "framework/utils/Utils.TextFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/rtl/text.h"

namespace qxb {
namespace {

std::string from_utf16(const std::string& s, size_t start, bool big_endian) {
  const auto unit = [&](size_t i) -> char32_t {
    // Each 16-bit unit is read from two bytes, which are swapped for little-endian input.
    const auto hi = static_cast<unsigned char>(s[big_endian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(s[big_endian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::string out;
  size_t i = start;
  for (; i + 1 < s.size(); i += 2) {
    char32_t code = unit(i);
    if (code >= 0xD800 && code <= 0xDBFF && i + 3 < s.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      // A high unit followed by a low unit forms one code point: D83D DE00 gives 0x10000 + 0xF400
      // + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      // A surrogate that has no partner becomes U+FFFD.
      code = 0xFFFD;
    }
    text::append_utf8(code, out);
  }
  // An odd trailing byte also becomes U+FFFD.
  if (i < s.size()) text::append_utf8(0xFFFD, out);
  return out;
}

std::string from_windows_1252(const std::string& s) {
  // 0x80..0x9F; the five unassigned bytes keep their C1 code points, as Windows maps them.
  static const char32_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    // A byte outside 0x80..0x9F is used as its own code point, so ASCII and the upper half map
    // directly.
    text::append_utf8(byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte, out);
  }
  return out;
}

bool starts_with_bytes(const std::string& s, const char* mark, size_t length) {
  return s.size() >= length && s.compare(0, length, mark, length) == 0;
}

}  // namespace

std::string decode_settings_text(const std::string& bytes) {
  // The UTF-8 mark is only removed; the bytes after it are not checked.
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF", 3)) return bytes.substr(3);
  if (starts_with_bytes(bytes, "\xFF\xFE", 2)) return from_utf16(bytes, 2, false);
  if (starts_with_bytes(bytes, "\xFE\xFF", 2)) return from_utf16(bytes, 2, true);
  // UTF-8 validity is tested first, because otherwise UTF-8 text with non-ASCII characters would
  // be misread as single bytes.
  return text::is_utf8(bytes) ? bytes : from_windows_1252(bytes);
}

std::string read_settings_text(const std::string& path) {
  std::error_code error;
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path, error))
    throw std::runtime_error("Cannot open file \"" + path + "\"");
  return decode_settings_text(
      {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

}  // namespace qxb
