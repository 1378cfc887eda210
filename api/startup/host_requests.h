// The module's answers to the requests its host makes for itself (QXB_FROM_HOST, see
// platform/isapi/extension.h): the settings check of `qxb-server --check`, the readiness and the
// figures of the admin listener. None of them is reachable by a client of the web application.
//
// Thread-safe: each call reads the settings and the shared counters; the database checks take an
// attachment of each pool like any request.
#ifndef QXB_API_STARTUP_HOST_REQUESTS_H
#define QXB_API_STARTUP_HOST_REQUESTS_H

#include <string>
#include <string_view>

namespace qxb {

struct HostAnswer {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

// The answer to `method` `path` (the routes of extension.h); 404 for any other.
HostAnswer AnswerHostRequest(std::string_view method, std::string_view path);

}  // namespace qxb

#endif
