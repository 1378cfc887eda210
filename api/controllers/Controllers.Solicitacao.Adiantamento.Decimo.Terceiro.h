// The 13th-salary advance requests: GET "/solicitacoes/adiantamentos/decimos/terceiros" lists
// them by the query keys; GET ".../limites" answers the company's share and what the worker used
// of it in a year (query keys "empresa", "registro", "ano"); POST files one and answers 201 with
// "entidade", "registro", "porcentagem", "pagamento_mes" and "pagamento_ano", or 400 with the
// one message of the first rule it breaks.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ADIANTAMENTO_DECIMO_TERCEIRO_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ADIANTAMENTO_DECIMO_TERCEIRO_H

#include "platform/web/app.h"

namespace qxb::controllers::solicitacao_adiantamento_decimo_terceiro {

// Registers the three routes on `app`, in that order. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::solicitacao_adiantamento_decimo_terceiro

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_ADIANTAMENTO_DECIMO_TERCEIRO_H
