// The prepared request for anonymous access to the authentication service, which the
// notification service wants before it takes a mail.
#ifndef QXB_FRAMEWORK_REMOTE_ANONYMOUS_ACCESS_H
#define QXB_FRAMEWORK_REMOTE_ANONYMOUS_ACCESS_H

#include <memory>
#include <string>

#include "platform/http/client.h"

namespace qxb {

class TAnonymousAccess {
 public:
  TAnonymousAccess() = delete;

  // A request, not yet sent, for `AAuthUrl` + "anonymous" (TBaseURL::Auth(true, false) when
  // `AAuthUrl` is blank), with the query parameter "unsecure" = "S" unless the base address
  // contains "https". The caller owns it; cookies that its answers set stay on it. Throws what
  // TBaseURL::Auth throws when the default address is needed and the settings cannot be read.
  static std::shared_ptr<http::Request> GetAnonymousRequest(const std::string& AAuthUrl);
};

}  // namespace qxb

#endif
