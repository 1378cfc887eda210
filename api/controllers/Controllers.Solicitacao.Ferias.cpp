/*
 * Wires the vacation-request service to its list and create routes at one path through
 * RequestRoutes; a created request is answered with Created.
 */
#include "api/controllers/Controllers.Solicitacao.Ferias.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Solicitacao.Ferias.h"

namespace qxb::controllers::solicitacao_ferias {

void Registry(web::App& app) {
  RequestRoutes<TServiceSolicitacaoFerias>(app, "/solicitacoes/ferias", AppendAnswer::Created);
}

}  // namespace qxb::controllers::solicitacao_ferias
