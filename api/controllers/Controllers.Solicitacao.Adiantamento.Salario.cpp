#include "api/controllers/Controllers.Solicitacao.Adiantamento.Salario.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Solicitacao.Adiantamento.Salario.h"

namespace qxb::controllers::solicitacao_adiantamento_salario {

// Registers the salary-advance list and POST routes in one call. NoContent makes a successful POST
// answer 204 with no body instead of the stored record.
void Registry(web::App& app) {
  RequestRoutes<TServiceSolicitacaoAdiantamentoSalario>(app, "/solicitacoes/adiantamentos/salarios",
                                                        AppendAnswer::NoContent);
}

}  // namespace qxb::controllers::solicitacao_adiantamento_salario
