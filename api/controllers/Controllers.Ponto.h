// The route of the web time clock's punches.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_PONTO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_PONTO_H

#include "platform/web/app.h"

namespace qxb::controllers::ponto {

// Registers the routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::ponto

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_PONTO_H
