// TServiceSolicitacaoAdiantamentoSalario: an employee's request for an advance on the salary of a
// month.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_ADIANTAMENTO_SALARIO_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_ADIANTAMENTO_SALARIO_H

#include <vector>

#include "api/services/Services.Solicitacao.Base.h"

namespace qxb {

// Requests are stored in QXBWEBSOLICITACAOADIANTAMENTO as pending, without an approval e-mail;
// the amount and the personnel department's answer are columns this service never writes. A
// contract (company and registration) with a pending request may not file another, whatever its
// month; the month must be 1 to 12, the year four digits, and the period not before the current
// month. One request thread, like every service.
class TServiceSolicitacaoAdiantamentoSalario : public TServiceSolicitacaoBase {
 public:
  TServiceSolicitacaoAdiantamentoSalario();

 protected:
  std::vector<TValidacao> Validacoes() override;

 private:
  bool ExisteSolicitacaoPendente();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_ADIANTAMENTO_SALARIO_H
