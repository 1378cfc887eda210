// TServiceFaltaAbonada: an employee asks that a day of absence be excused (the day and a reason),
// stored in QXBWEBSOLICITACAOFALTAABONADA and announced to the responsible manager by e-mail when
// web parameter 20 is on.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_FALTA_ABONADA_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_FALTA_ABONADA_H

#include "api/services/Services.Solicitacao.Base.h"

namespace qxb {

// The checks, in order: a day, not before today (any time of today passes); then the monthly
// deadline of that day's month. The reason is not checked, and several requests for one day are
// all kept. Lists answer every stored request the query keys select, without the approval hash.
// One request thread, like every service.
class TServiceFaltaAbonada : public TServiceSolicitacaoBase {
 public:
  TServiceFaltaAbonada();

 protected:
  std::vector<TValidacao> Validacoes() override;
  TSubstituicoes CamposMensagem() override;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_FALTA_ABONADA_H
