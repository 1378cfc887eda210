/*
 * Reads connection settings from a JSON or INI file. It also reads a per-server connection count
 * and a command timeout from JSON, with defaults when they are absent. It then builds the per-year
 * definition name and database path, and the environment variable that holds a target's password.
 */
#include "framework/data/connection_settings.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.TextFile.h"
#include "framework/utils/text_utils.h"

namespace qxb {

namespace {

using text::iequals;
using text::trim;

}  // namespace

// The error_code overload makes a missing or unreadable path answer false instead of throwing; a
// directory counts as not found.
void require_settings_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error(path + " not found");
}

// A string is returned as is, and an object or array as "". Any other value is returned as its
// JSON text, so 3050 gives "3050" and null gives "null". A missing key throws.
std::string settings_member_text(const web::Json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end()) throw EJSONException::ValueNotFound(key);
  switch (it->type()) {
    case web::Json::value_t::string:
      return it->get<std::string>();
    case web::Json::value_t::object:
    case web::Json::value_t::array:
      return "";
    default:
      return it->dump();
  }
}

TConnectionSettings read_json_settings(const std::string& path, const SettingsKeys& keys) {
  // The file is checked first, so a missing file is reported as not found rather than as bad JSON.
  require_settings_file(path);
  std::optional<web::Json> object = TJSONObjectHelper::Parse(read_settings_text(path));
  if (!object) throw std::runtime_error("The settings file " + path + " is not valid JSON");
  TConnectionSettings settings;
  settings.Server = settings_member_text(*object, keys.server);
  settings.Port = settings_member_text(*object, keys.port);
  settings.Database = settings_member_text(*object, keys.database);
  return settings;
}

long read_json_concurrency(const std::string& path, const SettingsKeys& keys) {
  const std::string prefix = "servidor";
  // Only keys starting with "servidor" have a count, and the suffix is reused: "servidor2" reads
  // "conexoes2". Other keys, unreadable JSON or an absent key answer 0.
  if (keys.server.rfind(prefix, 0) != 0) return 0;
  const std::string key = "conexoes" + keys.server.substr(prefix.size());
  std::optional<web::Json> object = TJSONObjectHelper::Parse(read_settings_text(path));
  if (!object || !object->contains(key)) return 0;
  std::string text = settings_member_text(*object, key);
  long n = 0;
  // The whole text must parse and lie in 1..10000: "25" passes, while "25x" and "0" throw. A JSON
  // number reaches here as its dumped text.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > 10000)
    throw std::runtime_error("The setting " + key + " of " + path +
                             " must be a whole number from 1 to 10000: " + text);
  return n;
}

long read_json_call_timeout(const std::string& path) {
  const std::string key = "timeoutComandoBanco";
  std::optional<web::Json> object = TJSONObjectHelper::Parse(read_settings_text(path));
  // An absent or null setting gives 60000 ms.
  if (!object || !object->contains(key) || (*object)[key].is_null()) return 60000;
  const web::Json& value = (*object)[key];
  if (!value.is_number_integer() || value.get<int64_t>() <= 0 || value.get<int64_t>() > 86400000)
    throw std::runtime_error("The setting " + key + " of " + path +
                             " must be a whole number of milliseconds above 0");
  return static_cast<long>(value.get<int64_t>());
}

TConnectionSettings read_ini_settings(const std::string& path) {
  require_settings_file(path);
  std::string text = read_settings_text(path);
  TConnectionSettings settings;
  bool in_section = false;
  size_t pos = 0;
  // Using <= lets a final line without a line feed be read; after it, pos is size + 1 and the loop
  // ends.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Any other section header turns in_section off, so keys under later sections are ignored.
      in_section = iequals(trim(line.substr(1, line.size() - 2)), "CONNECTION");
      continue;
    }
    size_t eq = line.find('=');
    if (!in_section || eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    // A repeated key overwrites the earlier value.
    if (iequals(key, "Server")) settings.Server = value;
    if (iequals(key, "Port")) settings.Port = value;
    if (iequals(key, "Database")) settings.Database = value;
  }
  return settings;
}

// Only letters, digits and underscores of year are kept: "ab-1" gives "VORN_Pooled_ab1".
std::string vorn_definition_name(const std::string& year) {
  std::string name = "VORN_Pooled_";
  for (char c : year) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') name += c;
  }
  return name;
}

std::string vorn_database_path(const std::string& database, const std::string& year) {
  // The separator is '/' when the path holds one, else a backslash, and it is added unless the
  // trimmed path already ends with it. For example, "D:\dados" with year "X1" gives
  // "D:\dados\ARQX1\VORNX1.FDB".
  const char separator = database.find('/') != std::string::npos ? '/' : '\\';
  std::string path = database;
  std::string trimmed = trim(database);
  if (trimmed.empty() || trimmed.back() != separator) path += separator;
  return path + "ARQ" + year + separator + "VORN" + year + ".FDB";
}

std::string target_password_variable(const std::string& target) {
  // Target "main" gives QXB_DB_PASSWORD_MAIN.
  return "QXB_DB_PASSWORD_" + text::upper(target);
}

std::string target_password(const std::string& target) {
  // An unset variable gives "".
  const char* value = std::getenv(target_password_variable(target).c_str());
  return value ? value : "";
}

}  // namespace qxb
