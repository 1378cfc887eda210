// TServiceSolicitacaoJustificativaAusencia: an employee justifies an absence (its start and end,
// with date and time, and an explanation), stored in JUSTIFICAR_AUSENCIA and announced to the
// responsible manager by e-mail when web parameter 59 is on.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_JUSTIFICATIVA_AUSENCIA_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_JUSTIFICATIVA_AUSENCIA_H

#include "api/services/Services.Solicitacao.Base.h"

namespace qxb {

// The checks, in order: both ends of the period, the start before the end, and no stored
// justification of the worker with the same start and end (whatever its status). No deadline and
// no limit on how far back the period lies. Every justification is stored with type 0 and the
// responsible manager's company (empty when there is none), whatever the e-mail switch. Lists
// answer every stored justification the query keys select, without the approval hash. One
// request thread, like every service.
class TServiceSolicitacaoJustificativaAusencia : public TServiceSolicitacaoBase {
 public:
  TServiceSolicitacaoJustificativaAusencia();

 protected:
  void PreencherPadroes() override;
  std::vector<TValidacao> Validacoes() override;
  TSubstituicoes CamposMensagem() override;

 private:
  // A stored justification of the same company and registration whose start and end equal the
  // new one's, compared as the timestamps they are stored as (date and time of day).
  bool ExistePeriodo();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_JUSTIFICATIVA_AUSENCIA_H
