// Glue between the extension control block and the web layer: builds the web request from the
// block, runs the application, and writes the answer back through the block's callbacks.
#ifndef QXB_PLATFORM_ISAPI_EXTENSION_GLUE_H
#define QXB_PLATFORM_ISAPI_EXTENSION_GLUE_H

#include <cstdint>

#include "platform/isapi/extension.h"
#include "platform/web/app.h"

namespace qxb::isapi {

// Fills `request` from `ecb` (path percent-decoded, query and cookies parsed).
void ReadRequest(const ExtensionControlBlock& ecb, web::Request& request);

// Serves one request. Anything that escapes the application (which normally answers errors
// itself) is answered 500 with its message and reported on stderr. Answers QXB_STATUS_SUCCESS,
// or QXB_STATUS_ERROR when the answer could not be written.
uint32_t ServeRequest(const web::App& app, ExtensionControlBlock* ecb);

}  // namespace qxb::isapi

#endif
