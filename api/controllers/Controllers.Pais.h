// The list of countries. GET "/paises" answers the rows as a JSON array.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_PAIS_H
#define QXB_API_CONTROLLERS_CONTROLLERS_PAIS_H

#include "platform/web/app.h"

namespace qxb::controllers::pais {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::pais

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_PAIS_H
