// The salary-advance requests: GET "/solicitacoes/adiantamentos/salarios" lists them by the query
// keys; POST files one and answers 204 without a body, or 400 with the one message of the first
// rule it breaks.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ADIANTAMENTO_SALARIO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ADIANTAMENTO_SALARIO_H

#include "platform/web/app.h"

namespace qxb::controllers::solicitacao_adiantamento_salario {

// Registers the two routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::solicitacao_adiantamento_salario

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ADIANTAMENTO_SALARIO_H
