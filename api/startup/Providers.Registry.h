// The module's start-up: installs the middleware chain and registers every route on the
// module's one web application.
#ifndef QXB_API_STARTUP_PROVIDERS_REGISTRY_H
#define QXB_API_STARTUP_PROVIDERS_REGISTRY_H

#include "platform/web/app.h"

namespace qxb {

// The module's web application. Filled by Routes before the first request, then only read.
web::App& ModuleApp();

// Runs once, on the loader's thread, before any request. A failure propagates: the module's
// start-up fails.
void Routes();

// Registers every route of the module on `app`, without middlewares: what Routes registers, and
// what the route-table check compares with the OpenAPI description.
void RegisterRoutes(web::App& app);

// Ends what Routes started that runs on its own (the access-log writer), writing what is queued.
void StopRoutes();

}  // namespace qxb

#endif
