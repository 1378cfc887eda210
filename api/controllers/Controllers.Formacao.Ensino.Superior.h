// One higher-education course of a curriculum. GET "/formacoes/ensinos/superiores/:id" answers the
// record as an object, {} when there is none.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_ENSINO_SUPERIOR_H
#define QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_ENSINO_SUPERIOR_H

#include "platform/web/app.h"

namespace qxb::controllers::formacao_ensino_superior {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::formacao_ensino_superior

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_FORMACAO_ENSINO_SUPERIOR_H
