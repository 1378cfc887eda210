/*
 * Parses request text into JSON of a required kind and shapes outgoing bodies. Both Parse members
 * go through parse_as, which passes on web::ReadJson's nullopt for malformed text and throws for
 * the wrong kind. ToJsonObject copies an object through pruned, and json_as_text flattens scalars
 * to text.
 */
#include "framework/utils/JSON.Helpers.h"

#include "platform/web/json_reader.h"

namespace qxb {
namespace {

std::optional<Json> parse_as(std::string_view text, Json::value_t kind) {
  std::optional<Json> value = web::ReadJson(text);
  // Only a successful read is checked, so malformed or empty text still returns nullopt rather
  // than throwing.
  if (value && value->type() != kind) throw EInvalidCast();
  return value;
}

bool is_empty_member(const Json& value) {
  return (value.is_string() && value.get_ref<const std::string&>().empty()) ||
         (value.is_array() && value.empty());
}

// A member is tested before recursing into it, so {"a":"","c":{"d":""}} becomes {"c":{}}: an
// object emptied by pruning is kept.
Json pruned(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(pruned(element));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    if (!is_empty_member(member)) out[key] = pruned(member);
  }
  return out;
}

}  // namespace

std::optional<Json> TJSONObjectHelper::Parse(std::string_view text) {
  return parse_as(text, Json::value_t::object);
}

std::optional<Json> TJSONArrayHelper::Parse(std::string_view text) {
  return parse_as(text, Json::value_t::array);
}

Json TJsonHelper::ToJsonObject(const Json& object) {
  if (!object.is_object()) throw EInvalidCast();
  return pruned(object);
}

std::optional<std::string> json_as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  if (value.is_object() || value.is_array()) return std::nullopt;
  return value.dump();
}

}  // namespace qxb
