/*
 * Converts text between UTF-8 and the two single-byte character sets it handles, WIN1252 and
 * ISO8859_1, and passes the bytes of every other id through unchanged. to_utf8 widens each high
 * byte, taking WIN1252 bytes 0x80..0x9F from the table, while from_utf8 decodes code points with
 * next_code_point and narrows each with encode_single, throwing DbError for any with no byte.
 * charset_id and charset_name map names to ids and back.
 */
#include "platform/db/charset.h"

#include <cstdint>
#include <cstdio>

#include "platform/db/error.h"
#include "platform/rtl/text.h"

namespace qxb::db::detail {

namespace {

// Code points of WIN1252 bytes 0x80..0x9F; the five unassigned bytes keep their own value.
const uint16_t kWin1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Next code point of `s` from `i`; invalid sequences give U+FFFD and consume one byte.
uint32_t next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a continuation
  // byte or 0xF8..0xFF gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: C3 A9 gives 0xC3 & 0x1F = 0x03, then (0x03 << 6)
  // | 0x29 = 0xE9.
  uint32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

int encode_single(uint32_t cp, int id) {
  // ASCII and U+00A0..U+00FF have the same byte in both sets; ISO8859_1 also keeps U+0080..U+009F.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  if (id == kCsLatin1) return cp <= 0xFF ? static_cast<int>(cp) : -1;
  // Reverse lookup in the table: U+20AC gives 0x80, and an unassigned byte's own value such as
  // U+0081 gives 0x81.
  for (int k = 0; k < 32; ++k)
    if (kWin1252High[k] == cp) return 0x80 + k;
  return -1;
}

std::string upper_plain(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '-' && c != '_' && c != ' ') out += text::upper(c);
  return out;
}

}  // namespace

int charset_id(std::string_view name) {
  std::string n = upper_plain(name);
  // An empty name means UTF8.
  if (n.empty() || n == "UTF8") return kCsUtf8;
  if (n == "WIN1252") return kCsWin1252;
  if (n == "ISO88591" || n == "LATIN1") return kCsLatin1;
  if (n == "NONE") return kCsNone;
  return -1;
}

const char* charset_name(int id) {
  switch (id) {
    case kCsWin1252:
      return "WIN1252";
    case kCsLatin1:
      return "ISO8859_1";
    case kCsNone:
      return "NONE";
    default:
      // Any other id, kCsOctets included, attaches as UTF8.
      return "UTF8";
  }
}

std::string to_utf8(std::string_view bytes, int id) {
  if (id != kCsWin1252 && id != kCsLatin1) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      // WIN1252 byte 0x80 becomes U+20AC, three UTF-8 bytes; every other high byte is its own code
      // point.
      text::append_utf8(id == kCsWin1252 && b < 0xA0 ? kWin1252High[b - 0x80] : b, out);
    }
  }
  return out;
}

std::string from_utf8(std::string_view utf8, int id) {
  if (id != kCsWin1252 && id != kCsLatin1) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out += utf8[i++];
      continue;
    }
    uint32_t cp = next_code_point(utf8, i);
    int b = encode_single(cp, id);
    // An invalid sequence decodes to U+FFFD, which has no byte in either set, so it throws as
    // well.
    if (b < 0) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "Cannot transliterate character U+%04X to %s", cp,
                    charset_name(id));
      throw DbError(msg);
    }
    out += static_cast<char>(b);
  }
  return out;
}

size_t utf8_length(std::string_view utf8) {
  size_t count = 0;
  // Each call consumes one character, or one byte of an invalid sequence, and counts one.
  for (size_t i = 0; i < utf8.size(); ++count) next_code_point(utf8, i);
  return count;
}

}  // namespace qxb::db::detail
