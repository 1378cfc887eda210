// The timeouts of the module's outgoing HTTP calls, read from "setup.json" once at start-up:
//   "timeoutConexaoHttp"  milliseconds to set up a connection (default 2000)
//   "timeoutHttp"         milliseconds for a whole exchange (default 10000)
#ifndef QXB_FRAMEWORK_REMOTE_HTTP_TIMEOUTS_H
#define QXB_FRAMEWORK_REMOTE_HTTP_TIMEOUTS_H

#include "platform/http/client.h"
#include "platform/web/http.h"

namespace qxb {

// The timeouts `setup` names, the defaults for the keys it lacks (a missing key or null). Throws
// std::runtime_error naming the key when a value is not a whole number of milliseconds above 0.
http::Timeouts http_timeouts_from(const web::Json& setup);

// Reads the settings file (none: the defaults) and makes its timeouts the defaults of every
// later request. Throws SettingsError for a settings file that cannot be used. Call once at
// start-up, before the first request.
void load_http_timeouts();

}  // namespace qxb

#endif
