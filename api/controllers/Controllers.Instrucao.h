// The list of education levels. GET "/instrucoes" answers the rows as a JSON array.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_INSTRUCAO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_INSTRUCAO_H

#include "platform/web/app.h"

namespace qxb::controllers::instrucao {

// Registers the route on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::instrucao

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_INSTRUCAO_H
