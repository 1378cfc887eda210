// JSON text as the answers carry it: ASCII only, every character below 32 or above 127 written as
// a \u escape (surrogate pairs beyond the basic plane). Invalid UTF-8 in a string is written as
// U+FFFD rather than failing the answer.
#ifndef QXB_PLATFORM_WEB_JSON_WRITER_H
#define QXB_PLATFORM_WEB_JSON_WRITER_H

#include <string>
#include <string_view>

#include "platform/web/http.h"

namespace qxb::web {

// Appends `value` as JSON text to `out`.
void WriteJson(const Json& value, std::string& out);
std::string ToJsonText(const Json& value);
// Appends `text` (UTF-8) as a quoted, escaped JSON string to `out`.
void WriteJsonString(std::string_view text, std::string& out);
// Appends `text` (UTF-8) escaped as above, without the quotes.
void EscapeJson(std::string_view text, std::string& out);

}  // namespace qxb::web

#endif
