// Token authorization: a request runs only when the family's authentication service admits its
// bearer token, or when its path is exempt; the token's payload is left in Request::session for
// the request context while the rest of the chain runs.
#ifndef QXB_FRAMEWORK_MIDDLEWARE_HORSE_MIDDLEWARES_JWT_H
#define QXB_FRAMEWORK_MIDDLEWARE_HORSE_MIDDLEWARES_JWT_H

#include <optional>
#include <string>
#include <vector>

#include "platform/web/app.h"

namespace qxb {

// A middleware that asks `ABaseURL` + "authorize" about every request whose path matches none of
// `AExemptPaths` (literal paths whose ":name" segments match any one segment, compared without
// regard to case and to a trailing "/"), sending `ASystemId` as "id-system". Refusals are answered
// as the request's JSON answer: 400 {"error": "Invalid Token"} for a "_token" cookie without the
// needed key, 401 {"error": "Token not found"} without a token, 400 {"error": "O caminho da
// requisição contém um caractere de controle (%00 a %1F ou %7F)."} for any path holding one,
// exempt or not (the service is told the path in a header), 500 {"error": <client message>}
// when the service cannot be reached in time, 503 {"error": kAuthenticationBusy} when the
// service's share of the workers (authentication_bulkhead) is taken and it makes no progress, and
// the service's own status, body and content type when it answers other than 204. A "_token" cookie
// that holds JSON other than an object raises EInvalidCast. The settings are copied once; safe to
// run on many threads at once, each request making its own outgoing call.
web::Middleware JWT(std::string ABaseURL, std::vector<std::string> AExemptPaths, int ASystemId);

// The JSON object in the middle part of a three-part token, decoded from standard or URL-safe
// Base64 with or without padding; nullopt for any other token.
std::optional<web::Json> jwt_payload(const std::string& token);

}  // namespace qxb

#endif
