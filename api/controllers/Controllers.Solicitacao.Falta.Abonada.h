// GET and POST "/solicitacoes/faltas/abonadas": the stored excused-absence requests (by the query
// keys), and a new one (201 with "entidade", "registro_trabalhador", "data_abono", "motivo", or
// 400 with the one message of the first failed rule).
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_FALTA_ABONADA_H
#define QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_FALTA_ABONADA_H

#include "platform/web/app.h"

namespace qxb::controllers::solicitacao_falta_abonada {

// Registers the two routes on `app`, the list first. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::solicitacao_falta_abonada

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_SOLICITACAO_FALTA_ABONADA_H
