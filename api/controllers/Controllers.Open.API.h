// GET "/openapi.json": the OpenAPI description of every route of the module, as built into it
// from api/openapi/openapi.json.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_OPEN_API_H
#define QXB_API_CONTROLLERS_CONTROLLERS_OPEN_API_H

#include "platform/web/app.h"

namespace qxb::controllers::open_api {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::open_api

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_OPEN_API_H
