// The route of one bank account of a worker by its composed key.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_CONTA_BANCARIA_H
#define QXB_API_CONTROLLERS_CONTROLLERS_CONTA_BANCARIA_H

#include "platform/web/app.h"

namespace qxb::controllers::conta_bancaria {

// Registers the routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::conta_bancaria

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_CONTA_BANCARIA_H
