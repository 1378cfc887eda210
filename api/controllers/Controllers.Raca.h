// The list of race/colour classes. GET "/racas" answers the rows as a JSON array.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_RACA_H
#define QXB_API_CONTROLLERS_CONTROLLERS_RACA_H

#include "platform/web/app.h"

namespace qxb::controllers::raca {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::raca

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_RACA_H
