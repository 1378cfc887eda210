/*
 * Gives TServiceSolicitacaoLicencaPremio its list and create routes under one path through the
 * shared RequestRoutes helper; a new request is answered with Created.
 */
#include "api/controllers/Controllers.Solicitacao.Licenca.Premio.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Solicitacao.Licenca.Premio.h"

namespace qxb::controllers::solicitacao_licenca_premio {

void Registry(web::App& app) {
  RequestRoutes<TServiceSolicitacaoLicencaPremio>(app, "/solicitacoes/licencas/premios",
                                                  AppendAnswer::Created);
}

}  // namespace qxb::controllers::solicitacao_licenca_premio
