// The per-request context that route handlers build from the web request and hand to the
// services they create: copies of the query parameters and headers, the normalised authorization
// value, the token payload and its blocks, and the logged user.
#ifndef QXB_FRAMEWORK_CONTEXT_SERVICES_BASE_CONTEXT_H
#define QXB_FRAMEWORK_CONTEXT_SERVICES_BASE_CONTEXT_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/http.h"

namespace qxb {

// Names compare exactly, letter case included.
using StringDictionary = std::map<std::string, std::string>;

// One context per request, used by the request's thread only; not thread-safe.
class IServiceBaseContext {
 public:
  virtual ~IServiceBaseContext() = default;

  // The context's own copy of the token payload, or nullptr when the request carries none. The
  // context keeps ownership.
  virtual const web::Json* Payload() const = 0;
  // The web request the context was built from; valid only while that request is handled.
  virtual web::Request& RawWebRequest() const = 0;
  // The texts of the payload's "bloqueios" array, in order; empty when there is none.
  virtual const std::vector<std::string>& Bloqueios() const = 0;
  virtual const StringDictionary& QueryParams() const = 0;
  // Header names exactly as the client sent them (the first of a repeated name), values trimmed.
  virtual const StringDictionary& Headers() const = 0;
  // The user set with SetLoggedUser when not blank; otherwise "undefined" without a payload; the
  // "x-username" header for a payload of "type" 2; otherwise the payload's "user". Throws
  // EJSONException "Value 'user' not found" when that member is missing.
  virtual std::string LoggedUser() const = 0;
  // Stores the logged user and answers this same context.
  virtual std::shared_ptr<IServiceBaseContext> SetLoggedUser(const std::string& AUser) = 0;
  // The caller's authorization value, always holding "bearer" in some letter case.
  virtual std::string Authorization() const = 0;
};

}  // namespace qxb

#endif
