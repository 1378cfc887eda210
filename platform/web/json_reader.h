// JSON text of request bodies read under limits, so that reading costs memory in proportion to
// the text whatever its shape: arrays and objects open at once (nesting), values in the whole text
// (each scalar, array and object counts one; keys do not) and characters of one number. The grammar
// is RFC 8259's, strict: UTF-8 only (a leading byte order mark is skipped), no trailing commas, no
// comments, nothing after the value but white space.
//
// Numbers keep what was sent: an integer within 64 bits is a nlohmann integer; any other number is
// a nlohmann float when that float writes back exactly the sent text, else a string holding the
// sent text (a number no double holds, 1.50, 1e2), so that no digit is lost on the way to a field.
//
// Thread-safety: pure functions of their arguments.
#ifndef QXB_PLATFORM_WEB_JSON_READER_H
#define QXB_PLATFORM_WEB_JSON_READER_H

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/web/http.h"

namespace qxb::web {

struct JsonLimits {
  std::size_t depth = 128;
  std::size_t values = 100000;
  std::size_t number_length = 1000;
};

// A text over one of the limits, as the framework answers it: 400 for the nesting and a number's
// length (the text is not one this service reads), 413 for the count of values.
class JsonLimitExceeded : public HttpException {
 public:
  using HttpException::HttpException;
};

// The value of `text`, or nullopt when it is not JSON. Throws JsonLimitExceeded at the first limit
// the text passes, before reading further.
std::optional<Json> ReadJson(std::string_view text, const JsonLimits& limits = {});

// Whether `text` is JSON, read as ReadJson reads it but without building the value: memory for
// the open arrays and objects only. Throws JsonLimitExceeded as ReadJson does.
bool IsJson(std::string_view text, const JsonLimits& limits = {});

}  // namespace qxb::web

#endif
