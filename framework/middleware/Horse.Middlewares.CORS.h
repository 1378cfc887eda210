// Cross-origin answers: every answer carries the cross-origin headers, and a preflight (OPTIONS)
// is answered 204 with an empty body before the token middleware and the routes.
#ifndef QXB_FRAMEWORK_MIDDLEWARE_HORSE_MIDDLEWARES_CORS_H
#define QXB_FRAMEWORK_MIDDLEWARE_HORSE_MIDDLEWARES_CORS_H

#include <string>
#include <vector>

#include "platform/web/app.h"

namespace qxb {

// The fixed "Access-Control-Allow-Headers" list.
extern const char* const kCORSAllowedHeaders;
// The error text of a refused cross-origin write.
extern const char* const kCORSRefusedOrigin;

// A middleware echoing the request's "origin" in "Access-Control-Allow-Origin" when it equals one
// of `AAllowedOrigins` without regard to case (otherwise that header is empty), with "Vary:
// Origin". A request with an "origin" that is neither allowed nor the request's own host (its Host
// header), by a method other than GET, HEAD and OPTIONS, is answered 403 {"error":
// kCORSRefusedOrigin} and the chain stops. It keeps its own copy of the list; safe to run on many
// threads at once.
web::Middleware CORS(std::vector<std::string> AAllowedOrigins);

// The same with the origins of the settings file (cors_origins_from_setup).
web::Middleware CORS();

// The array "origensPermitidas" of the settings file; none when there is no file, no member, or
// null. Throws std::runtime_error when the member is not an array of texts, and EInvalidCast when
// the file holds JSON other than an object.
std::vector<std::string> cors_origins_from_setup();

}  // namespace qxb

#endif
