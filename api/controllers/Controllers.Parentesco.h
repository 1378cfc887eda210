// The list of kinship degrees. GET "/parentescos" answers the rows as a JSON array.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_PARENTESCO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_PARENTESCO_H

#include "platform/web/app.h"

namespace qxb::controllers::parentesco {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::parentesco

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_PARENTESCO_H
