// TServiceFormacaoIdioma: one language skill of a worker's curriculum.
#ifndef QXB_API_SERVICES_SERVICES_FORMACAO_IDIOMA_H
#define QXB_API_SERVICES_SERVICES_FORMACAO_IDIOMA_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Only the record query is declared (read by GetById); the list and count queries stay empty. One
// request thread, like every service.
class TServiceFormacaoIdioma : public TServiceBaseCadastro {
 public:
  TServiceFormacaoIdioma();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_FORMACAO_IDIOMA_H
