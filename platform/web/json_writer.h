// JSON text as the answers carry it: ASCII only, every character below 32 or above 127 written as
// a \u escape (surrogate pairs beyond the basic plane), '"' and '\\' escaped with a backslash.
// Invalid UTF-8 in a string is written as U+FFFD rather than failing the answer. One writer for
// every answer: nlohmann values (WriteJson) and streamed datasets (JsonWriter) alike.
//
// Thread-safety: pure functions; a JsonWriter belongs to one thread.
#ifndef QXB_PLATFORM_WEB_JSON_WRITER_H
#define QXB_PLATFORM_WEB_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/http.h"

namespace qxb::web {

// Appends JSON text to the string it was given, which the caller owns and must keep alive.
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
  // Any nlohmann value; its numbers as nlohmann writes them (a whole float keeps its ".0").
  void Value(const Json& value);

 private:
  void before_value();
  void open(char bracket, bool object);
  void close(char bracket, bool object, const char* misuse);
  std::string& out_;
  std::vector<bool> first_;      // per open container: nothing written in it yet
  std::vector<bool> in_object_;  // per open container: an object, not an array
  bool after_key_ = false;
};

// Appends `value` as JSON text to `out`.
void WriteJson(const Json& value, std::string& out);
std::string ToJsonText(const Json& value);
// Appends `text` (UTF-8) escaped as above, without the quotes.
void EscapeJson(std::string_view text, std::string& out);

}  // namespace qxb::web

#endif
