// TServiceSolicitacaoFerias: an employee's vacation request (QXBWEBSOLICITACAOFERIAS), checked
// against the worker's vacation periods (FERIAS), earlier requests and the payroll calendar
// (REFERENCIA), and announced to the responsible manager. The status, request-time and hash
// columns are neither read from a body nor answered.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_FERIAS_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_FERIAS_H

#include "api/services/Services.Solicitacao.Gozo.h"

namespace qxb {

// One request thread, like every service.
class TServiceSolicitacaoFerias : public TServiceSolicitacaoGozo {
 public:
  TServiceSolicitacaoFerias();

 protected:
  // The CODIGO of the worker's oldest unpaid FERIAS row.
  int GetPeriodoAquisitivoPendente() override;
  // FERIAS.DIASGOZORESTANTE of the period whose CODIGO the request names.
  int GetDiasGozoRestante() override;
  // With web parameter 84 on: the first monthly or vacation reference (types 1 and 6) of the
  // company in the payment year and month is closed ("S").
  bool ReferenciaEncerrada() override;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_FERIAS_H
