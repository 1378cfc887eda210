// GET and POST "/solicitacoes/ferias": the employees' vacation requests (list by the query keys;
// a new request answered 201 with its stored record, or 400 with the one rule it broke).
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_FERIAS_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_FERIAS_H

#include "platform/web/app.h"

namespace qxb::controllers::solicitacao_ferias {

// Registers the two routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::solicitacao_ferias

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_FERIAS_H
