// One language skill of a curriculum. GET "/formacoes/idiomas/:id" answers the record as an object,
// {} when there is none.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_IDIOMA_H
#define QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_IDIOMA_H

#include "platform/web/app.h"

namespace qxb::controllers::formacao_idioma {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::formacao_idioma

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_IDIOMA_H
