// TServiceSolicitacaoLicencaPremio: an employee's premium-leave request (QXBWEBSOLICITACAOLICPREM),
// the twin of the vacation request on the worker's licences (LICENCA_PREMIO) and their movements,
// without the closed-reference rule. Every column but the approval hash is answered.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_LICENCA_PREMIO_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_LICENCA_PREMIO_H

#include "api/services/Services.Solicitacao.Gozo.h"

namespace qxb {

// One request thread, like every service.
class TServiceSolicitacaoLicencaPremio : public TServiceSolicitacaoGozo {
 public:
  TServiceSolicitacaoLicencaPremio();

 protected:
  // The ITEM of the worker's oldest licence neither paid nor cancelled.
  int GetPeriodoAquisitivoPendente() override;
  // The licence's entitled days less the days its movements took or sold, plus the days their
  // cancellations gave back; 0 for an item the worker does not have.
  int GetDiasGozoRestante() override;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_LICENCA_PREMIO_H
