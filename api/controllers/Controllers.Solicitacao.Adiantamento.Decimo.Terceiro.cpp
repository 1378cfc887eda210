/*
 * Registers the 13th-salary advance routes from the two shared request-route halves, placing the
 * limits route between the list and the POST under the same base path.
 */
#include "api/controllers/Controllers.Solicitacao.Adiantamento.Decimo.Terceiro.h"

#include <string>

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Solicitacao.Adiantamento.Decimo.Terceiro.h"

namespace qxb::controllers::solicitacao_adiantamento_decimo_terceiro {

namespace {

using TService = TServiceSolicitacaoAdiantamentoDecimoTerceiro;
constexpr const char* kPath = "/solicitacoes/adiantamentos/decimos/terceiros";

void GetLimites(TService& service, web::Request& request, web::Response& response) {
  // GetLimites yields JSON text rather than a dataset, so the status is set here and the text goes
  // to SendJsonText with no serializer.
  response.Status(200);
  response.SendJsonText(service.GetLimites(request.query));
}

}  // namespace

void Registry(web::App& app) {
  RequestListRoute<TService>(app, kPath);
  app.Get(std::string(kPath) + "/limites", ServiceRoute<TService>(GetLimites));
  RequestPostRoute<TService>(app, kPath, AppendAnswer::Created);
}

}  // namespace qxb::controllers::solicitacao_adiantamento_decimo_terceiro
