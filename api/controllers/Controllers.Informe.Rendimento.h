// The income-statement routes: the stored years and the statement's PDF.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_INFORME_RENDIMENTO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_INFORME_RENDIMENTO_H

#include "platform/web/app.h"

namespace qxb::controllers::informe_rendimento {

// Registers the routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::informe_rendimento

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_INFORME_RENDIMENTO_H
