/*
 * Registers the excused-absence request routes through RequestRoutes, list before POST, with a
 * successful POST answering 201 and the stored record.
 */
#include "api/controllers/Controllers.Solicitacao.Falta.Abonada.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Solicitacao.Falta.Abonada.h"

namespace qxb::controllers::solicitacao_falta_abonada {

void Registry(web::App& app) {
  RequestRoutes<TServiceFaltaAbonada>(app, "/solicitacoes/faltas/abonadas", AppendAnswer::Created);
}

}  // namespace qxb::controllers::solicitacao_falta_abonada
