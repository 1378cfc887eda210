/*
 * Decodes and encodes UTF-8 one code point at a time. decode_utf8 checks the lead byte and narrows
 * the second byte's range for leads that could start overlong, surrogate or too-large forms. It
 * answers U+FFFD for anything ill-formed. valid_utf8 and is_utf8 are both loops over it.
 */
#include "platform/rtl/text.h"

namespace qxb::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

// The second byte's range depends on the lead (Unicode's table of well-formed sequences): that
// check refuses overlong forms, surrogates and code points past U+10FFFF as soon as they start.
char32_t decode_utf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return text[i++];
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  // Keeps the lead's payload bits: five for two bytes, four for three, three for four. For
  // example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
  char32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const bool fits =
        i + k < text.size() && (k == 1 ? in(byte(i + k), low, high) : in(byte(i + k), 0x80, 0xBF));
    if (!fits) {
      // Skips the lead and the continuation bytes that fitted. E2 82 followed by 'A' gives U+FFFD
      // with `i` moved by two, and 'A' is read next.
      i += k;
      return kReplacement;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return code;
}

void append_utf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) append_utf8(decode_utf8(bytes, i), out);
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t start = i;
    // U+FFFD is also a legal character. A result of it counts as an error only when the bytes read
    // are not its own encoding, EF BF BD.
    if (decode_utf8(bytes, i) == kReplacement && bytes.substr(start, i - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

}  // namespace qxb::text
