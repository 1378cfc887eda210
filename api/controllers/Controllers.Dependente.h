// The route of one dependant of a worker's contract.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_DEPENDENTE_H
#define QXB_API_CONTROLLERS_CONTROLLERS_DEPENDENTE_H

#include "platform/web/app.h"

namespace qxb::controllers::dependente {

// Registers the routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::dependente

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_DEPENDENTE_H
