// A streaming JSON text writer for large answers. Text is escaped as every answer of the system
// is (web::EscapeJson): '"', '\\', and characters below 32 and above 127 as \u sequences
// (surrogate pairs beyond the basic plane); invalid UTF-8 bytes are written as U+FFFD.
//
// Thread-safety: one writer per thread; it appends to the string it was given, which the caller
// owns and must keep alive.
#ifndef QXB_PLATFORM_SERIALIZE_JSON_WRITER_H
#define QXB_PLATFORM_SERIALIZE_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qxb::serialize {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  // Structure; a misplaced call (a key outside an object, an unbalanced end) is a programming
  // error and throws std::logic_error.
  void BeginArray();
  void EndArray();
  void BeginObject();
  void EndObject();
  void Key(std::string_view name);

  void String(std::string_view text);
  void Integer(int64_t v);
  void Double(double v);                  // shortest text that reads back the same; NaN/inf: null
  void RawNumber(std::string_view text);  // an already valid JSON number ("12.50")
  void Boolean(bool v);
  void Null();
  // Any nlohmann value, with the same escaping.
  void Value(const nlohmann::ordered_json& value);

 private:
  void before_value();
  std::string& out_;
  std::vector<bool> first_;      // per open container: nothing written in it yet
  std::vector<bool> in_object_;  // per open container: an object, not an array
  bool after_key_ = false;
};

// Appends `text` JSON-escaped (without the quotes) to `out`.
void escape_json(std::string_view text, std::string& out);
// The compact text of a nlohmann value with the writer's escaping.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace qxb::serialize

#endif  // QXB_PLATFORM_SERIALIZE_JSON_WRITER_H
