// One previous employment. GET "/servicos/anteriores/:id" answers the record as an object, {} when
// there is none.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SERVICO_ANTERIOR_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SERVICO_ANTERIOR_H

#include "platform/web/app.h"

namespace qxb::controllers::servico_anterior {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::servico_anterior

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SERVICO_ANTERIOR_H
