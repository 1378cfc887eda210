// The list of languages. GET "/idiomas" answers the rows as a JSON array.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_IDIOMA_H
#define QXB_API_CONTROLLERS_CONTROLLERS_IDIOMA_H

#include "platform/web/app.h"

namespace qxb::controllers::idioma {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::idioma

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_IDIOMA_H
