/*
 * Reads the connection and whole-exchange timeouts from the settings JSON, falls back for each key
 * to the defaults of http::Timeouts, and installs the result as the default for later requests.
 */
#include "framework/remote/http_timeouts.h"

#include <stdexcept>

#include "framework/utils/settings_file.h"

namespace qxb {
namespace {

std::chrono::milliseconds milliseconds_of(const web::Json& setup, const char* key,
                                          std::chrono::milliseconds fallback) {
  const auto member = setup.find(key);
  if (member == setup.end() || member->is_null()) return fallback;
  // Only positive JSON integers pass: 1500 gives 1500 ms, while 0, -5, 2.5 and "2000" all throw.
  if (member->is_number_integer() && member->get<int64_t>() > 0) {
    return std::chrono::milliseconds(member->get<int64_t>());
  }
  throw std::runtime_error(std::string("setup.json: \"") + key +
                           "\" must be a whole number of milliseconds above 0");
}

}  // namespace

http::Timeouts http_timeouts_from(const web::Json& setup) {
  // A default-constructed http::Timeouts supplies the fallbacks, so the default values are kept in
  // one place only.
  const http::Timeouts defaults;
  return {milliseconds_of(setup, "timeoutConexaoHttp", defaults.connect),
          milliseconds_of(setup, "timeoutHttp", defaults.total)};
}

void load_http_timeouts() {
  // A bad key throws before SetDefaultTimeouts runs, so the defaults installed earlier stay in
  // force.
  http::SetDefaultTimeouts(http_timeouts_from(*module_settings_or_empty()));
}

}  // namespace qxb
