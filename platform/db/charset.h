// Conversion of text between UTF-8 (inside the process) and an attachment's character set.
#ifndef QXB_PLATFORM_DB_CHARSET_H
#define QXB_PLATFORM_DB_CHARSET_H

#include <string>
#include <string_view>

namespace qxb::db::detail {

// Firebird character set ids the layer converts; every other id passes bytes through.
enum CharsetId { kCsNone = 0, kCsOctets = 1, kCsUtf8 = 4, kCsLatin1 = 21, kCsWin1252 = 53 };

// The id of a character set name (letter case ignored, "utf8" and "UTF-8" alike), or -1 when the
// layer cannot convert it.
int charset_id(std::string_view name);
// The name to attach with for a known id ("WIN1252").
const char* charset_name(int id);

// Bytes of charset `id` to UTF-8.
std::string to_utf8(std::string_view bytes, int id);
// UTF-8 to charset `id`; throws DbError naming the character when it has no place there.
std::string from_utf8(std::string_view utf8, int id);
// The characters of a UTF-8 text (each byte of an invalid sequence counts as one).
size_t utf8_length(std::string_view utf8);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_CHARSET_H
