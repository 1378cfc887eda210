// The requests the host makes of the module for itself (QXB_FROM_HOST in
// platform/isapi/extension.h): `--check`, and the admin listener's /ready and /metrics.
#ifndef QXB_HOST_ADMIN_REQUEST_H
#define QXB_HOST_ADMIN_REQUEST_H

#include <string>
#include <string_view>

#include "host/module.h"

namespace qxb::host {

struct ModuleAnswer {
  int status = 0;  // 0: the module failed to answer
  std::string body;
};

// Asks the started module `GET path` on the calling thread. Thread-safe when the module is.
ModuleAnswer ask_module(const Module& module, std::string_view path);

}  // namespace qxb::host

#endif
