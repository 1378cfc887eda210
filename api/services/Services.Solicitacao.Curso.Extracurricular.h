// TServiceSolicitacaoCursoExtracurricular: an employee asks approval for an extracurricular
// course (name, institution, first and last day, hours, reason), stored in
// QXBWEBSOLICITACAOCURSOEXTRA and announced to the responsible manager by e-mail when web
// parameter 34 is on.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_CURSO_EXTRACURRICULAR_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_CURSO_EXTRACURRICULAR_H

#include "api/services/Services.Solicitacao.Base.h"

namespace qxb {

// The checks, in order: a first day, a last day, the last day not before the first; then the
// monthly deadline of the first day's month. Course name, institution, hours and reason are not
// checked. Lists answer every stored request the query keys select, without the approval hash.
// One request thread, like every service.
class TServiceSolicitacaoCursoExtracurricular : public TServiceSolicitacaoBase {
 public:
  TServiceSolicitacaoCursoExtracurricular();

 protected:
  std::vector<TValidacao> Validacoes() override;
  TSubstituicoes CamposMensagem() override;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_CURSO_EXTRACURRICULAR_H
