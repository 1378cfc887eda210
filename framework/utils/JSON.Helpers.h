// Request texts turned into JSON without raising on malformed text, the library's conversion
// errors, and the pruning that builds outgoing JSON bodies.
//
// Every routine is a pure function of its arguments and thread-safe; the caller owns every value
// returned.
#ifndef QXB_FRAMEWORK_UTILS_JSON_HELPERS_H
#define QXB_FRAMEWORK_UTILS_JSON_HELPERS_H

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/web/http.h"

namespace qxb {

using Json = web::Json;

// Raised when well-formed JSON is not of the kind the caller asked for.
class EInvalidCast : public std::runtime_error {
 public:
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

// Raised when a JSON member that must be there is missing: "Value 'user' not found".
class EJSONException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  static EJSONException ValueNotFound(const std::string& name) {
    return EJSONException("Value '" + name + "' not found");
  }
};

// Both read as request bodies are read (web::ReadJson: its limits and its numbers, a
// web::JsonLimitExceeded past a limit).
struct TJSONObjectHelper {
  // The object that `text` holds; nullopt for malformed or empty text. Throws EInvalidCast when
  // the text is well-formed JSON of another kind (array, string, number, true, false, null).
  static std::optional<Json> Parse(std::string_view text);
};

struct TJSONArrayHelper {
  // The array that `text` holds; nullopt for malformed or empty text. Throws EInvalidCast when
  // the text is well-formed JSON of another kind.
  static std::optional<Json> Parse(std::string_view text);
};

struct TJsonHelper {
  // A copy of `object` without the members, at any depth of nested objects (also objects inside
  // arrays), whose value is an empty string or an empty array; array elements are never dropped.
  // Throws EInvalidCast when `object` is not a JSON object.
  static Json ToJsonObject(const Json& object);

  // The same for any value with a nlohmann `to_json` (the usual way a struct becomes a body):
  // the value is converted, then pruned. Date-times are the caller's to write, as UTC ISO 8601.
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Json>) static Json ToJsonObject(const T& value) {
    return ToJsonObject(Json(value));
  }
};

// `value` read as text the way settings and payload members are read: a string as it is, a
// number or Boolean as its JSON text, null as ""; nullopt for an object or an array.
std::optional<std::string> json_as_text(const Json& value);

}  // namespace qxb

#endif
