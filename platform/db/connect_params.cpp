/*
 * Reads a connection definition of "Key=Value" lines into ConnectParams, giving a default to each
 * numeric key that is absent or empty. It throws DbError for a driver other than FB, a character
 * set the layer cannot convert, a dialect other than 3 and text that is not a number.
 */
#include "platform/db/connect_params.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/db/charset.h"
#include "platform/db/error.h"
#include "platform/rtl/text.h"

namespace qxb::db::detail {

using text::iequals;

namespace {

// Asked once: every call reads /sys.
long processors() {
  // The static local is set once on first call; hardware_concurrency gives 0 when unknown, taken
  // as 8.
  static const long count = [] {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 8L : static_cast<long>(n);
  }();
  return count;
}

long to_long(const std::string& v, long fallback) {
  try {
    // An empty value, absent key included, takes the fallback; stol's invalid_argument or
    // out_of_range becomes DbError.
    return v.empty() ? fallback : std::stol(v);
  } catch (const std::exception&) {
    throw DbError("Invalid number in connection definition: " + v);
  }
}

}  // namespace

std::string line_value(const DefinitionLines& lines, const std::string& key) {
  for (const auto& line : lines) {
    // The key matches case-insensitively up to the first '='; the value is the rest of the line,
    // and the first matching line wins.
    size_t eq = line.find('=');
    if (eq != std::string::npos && iequals(std::string_view(line).substr(0, eq), key))
      return line.substr(eq + 1);
  }
  return "";
}

ConnectParams parse_lines(const DefinitionLines& lines) {
  std::string driver = line_value(lines, "DriverID");
  // An absent DriverID is accepted.
  if (!driver.empty() && !iequals(driver, "FB"))
    throw DbError("Driver [" + driver + "] is not supported by this data layer");
  ConnectParams p;
  p.server = line_value(lines, "Server");
  p.port = line_value(lines, "Port");
  p.database = line_value(lines, "Database");
  p.user = line_value(lines, "User_Name");
  p.password = line_value(lines, "Password");
  std::string cs = line_value(lines, "CharacterSet");
  // An empty CharacterSet yields UTF8.
  p.charset = charset_id(cs);
  if (p.charset < 0) throw DbError("Character set [" + cs + "] is not supported");
  std::string dialect = line_value(lines, "SQLDialect");
  if (!dialect.empty() && dialect != "3") throw DbError("Only SQL dialect 3 is supported");
  p.pooled = iequals(line_value(lines, "Pooled"), "True");
  p.max_items = to_long(line_value(lines, "POOL_MaximumItems"), 50);
  p.expire_ms = to_long(line_value(lines, "POOL_ExpireTimeout"), 90000);
  p.cleanup_ms = to_long(line_value(lines, "POOL_CleanupTimeout"), 30000);
  p.acquire_timeout_ms = to_long(line_value(lines, "POOL_AcquireTimeout"), 30000);
  p.login_timeout_s = to_long(line_value(lines, "LoginTimeout"), 0);
  p.auth_client = line_value(lines, "AuthClient");
  // A holder also does its own work between statements and waits to be woken, so places for
  // twice the server's processors keep the processors busy.
  p.concurrency = std::max(1L, to_long(line_value(lines, "POOL_Concurrency"), 2 * processors()));
  p.statement_cache = std::max(0L, to_long(line_value(lines, "POOL_StatementCache"), 64));
  p.statement_expire_ms = to_long(line_value(lines, "POOL_StatementExpireTimeout"), 60000);
  // Negative values of the cache size and call timeout clamp to 0.
  p.call_timeout_ms = std::max(0L, to_long(line_value(lines, "CommandTimeout"), 60000));
  return p;
}

}  // namespace qxb::db::detail
