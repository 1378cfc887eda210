// TServiceInstrucao: the education levels.
#ifndef QXB_API_SERVICES_SERVICES_INSTRUCAO_H
#define QXB_API_SERVICES_SERVICES_INSTRUCAO_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Declares its queries and adds no behaviour to the catalogue base. One request thread, like
// every service.
class TServiceInstrucao : public TServiceBaseCadastro {
 public:
  TServiceInstrucao();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_INSTRUCAO_H
