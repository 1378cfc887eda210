/*
 * Gives the absence-justification service its list and create routes at one path through the
 * shared RequestRoutes helper; a stored justification is answered with Created.
 */
#include "api/controllers/Controllers.Solicitacao.Justificativa.Ausencia.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Solicitacao.Justificativa.Ausencia.h"

namespace qxb::controllers::solicitacao_justificativa_ausencia {

void Registry(web::App& app) {
  RequestRoutes<TServiceSolicitacaoJustificativaAusencia>(
      app, "/solicitacoes/justificativas/ausencias", AppendAnswer::Created);
}

}  // namespace qxb::controllers::solicitacao_justificativa_ausencia
