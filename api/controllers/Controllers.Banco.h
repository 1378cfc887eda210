// The list of banks. GET "/bancos" answers the rows as a JSON array.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_BANCO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_BANCO_H

#include "platform/web/app.h"

namespace qxb::controllers::banco {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::banco

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_BANCO_H
