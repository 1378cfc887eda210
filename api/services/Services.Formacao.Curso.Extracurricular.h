// TServiceFormacaoCursoExtracurricular: one extracurricular course of a worker's curriculum.
#ifndef QXB_API_SERVICES_SERVICES_FORMACAO_CURSO_EXTRACURRICULAR_H
#define QXB_API_SERVICES_SERVICES_FORMACAO_CURSO_EXTRACURRICULAR_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Only the record query is declared (read by GetById); the list and count queries stay empty. One
// request thread, like every service.
class TServiceFormacaoCursoExtracurricular : public TServiceBaseCadastro {
 public:
  TServiceFormacaoCursoExtracurricular();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_FORMACAO_CURSO_EXTRACURRICULAR_H
