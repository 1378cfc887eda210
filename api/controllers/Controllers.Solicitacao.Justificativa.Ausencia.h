// GET and POST "/solicitacoes/justificativas/ausencias": the stored absence
// justifications (by the query keys), and a new one (201 with "empresa", "registro",
// "periodo_inicio", "periodo_termino", "obs", or 400 with the one message of the first failed
// rule).
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_JUSTIFICATIVA_AUSENCIA_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_JUSTIFICATIVA_AUSENCIA_H

#include "platform/web/app.h"

namespace qxb::controllers::solicitacao_justificativa_ausencia {

// Registers the two routes on `app`, the list first. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::solicitacao_justificativa_ausencia

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_JUSTIFICATIVA_AUSENCIA_H
