// GET "/web/params": the rows of the web-parameter table as a JSON array of {"id", "keyname",
// "keyvalue"}, filtered by the "fields" conditions of the query keys.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_WEB_PARAMS_H
#define QXB_API_CONTROLLERS_CONTROLLERS_WEB_PARAMS_H

#include "platform/web/app.h"

namespace qxb::controllers::web_params {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::web_params

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_WEB_PARAMS_H
