// Readers of the connection targets' settings sources (setup.json, the INI files) and the small
// rules that turn settings into a definition. Pure functions, thread-safe.
#ifndef QXB_FRAMEWORK_DATA_CONNECTION_SETTINGS_H
#define QXB_FRAMEWORK_DATA_CONNECTION_SETTINGS_H

#include <string>

#include "framework/data/Connection.Factory.Intf.h"
#include "platform/web/http.h"

namespace qxb {

// The setup.json members that hold a target's server, port and database.
struct SettingsKeys {
  std::string server;
  std::string port;
  std::string database;
};

// The text of member `key` of a settings object: a string as it is, a number as written, true,
// false and null as those words, an object or an array as "". Throws EJSONException
// ("Value 'key' not found") when the member is missing.
std::string settings_member_text(const web::Json& object, const std::string& key);

// Throws std::runtime_error "<path> not found" unless a file exists at `path`.
void require_settings_file(const std::string& path);

// Server, port and database from the setup.json at `path` (any encoding of Utils.TextFile).
// Throws std::runtime_error "<path> not found" when there is no file, EInvalidCast when its text
// is JSON but not an object, std::runtime_error when it is not JSON, EJSONException for a
// missing key.
TConnectionSettings read_json_settings(const std::string& path, const SettingsKeys& keys);

// The optional pool concurrency of a target read from the setup.json at `path`: the member named
// like the server key with "conexoes" in place of "servidor" ("servidorQxb" -> "conexoesQxb").
// Returns 0 when the key has no such form or the member is absent; throws std::runtime_error
// when its value is not a whole number from 1 to 10000.
long read_json_concurrency(const std::string& path, const SettingsKeys& keys);

// The most milliseconds a call to the database server may take, "timeoutComandoBanco" of the
// setup.json at `path`: 60000 when absent or null; throws std::runtime_error when its value is
// not a whole number of milliseconds above 0 (at most a day).
long read_json_call_timeout(const std::string& path);

// Server, port and database from the values "Server", "Port" and "Database" of section
// "CONNECTION" of the INI file at `path` (section and key names without letter case); a missing
// value is "". Throws std::runtime_error "<path> not found" when there is no file.
TConnectionSettings read_ini_settings(const std::string& path);

// "VORN_Pooled_" + year, keeping only A-Z, a-z, 0-9 and "_": 2024/1 gives VORN_Pooled_20241.
std::string vorn_definition_name(const std::string& year);

// The per-year database under the folder `database`: "ARQ" + year + sep + "VORN" + year + ".FDB"
// after a separator ("/" when `database` holds one anywhere, else "\") unless it already ends
// with one. The year is used unfiltered.
std::string vorn_database_path(const std::string& database, const std::string& year);

// The environment variable that holds a target's password: QXB_DB_PASSWORD_<TARGET>.
std::string target_password_variable(const std::string& target);
// The password of a target: its variable's value, "" when unset.
std::string target_password(const std::string& target);

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_CONNECTION_SETTINGS_H
