// Standard Base64 (RFC 4648 alphabet with "=" padding): the blobs of the dataset JSON, files
// sent as text and the parts of a token. Pure, thread-safe.
#ifndef QXB_PLATFORM_RTL_BASE64_H
#define QXB_PLATFORM_RTL_BASE64_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qxb::rtl {

// The Base64 text of `bytes`, padded; with `line_length` > 0 broken into lines of that many
// characters joined by CR LF (no break after the last line).
std::string base64_encode(std::string_view bytes, size_t line_length = 0);

// The bytes of a Base64 text. Blanks, tabs and line breaks anywhere are skipped; the padding
// may be left out. Throws std::runtime_error "Invalid Base64 text" on a character outside the
// alphabet, padding before the last group or longer than it, anything after the padding, or a
// last group of a single character.
std::string base64_decode(std::string_view text);

}  // namespace qxb::rtl

#endif  // QXB_PLATFORM_RTL_BASE64_H
