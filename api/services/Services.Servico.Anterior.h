// TServiceServicoAnterior: one previous employment of a person.
#ifndef QXB_API_SERVICES_SERVICES_SERVICO_ANTERIOR_H
#define QXB_API_SERVICES_SERVICES_SERVICO_ANTERIOR_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Only the record query is declared (read by GetById); the list and count queries stay empty. One
// request thread, like every service.
class TServiceServicoAnterior : public TServiceBaseCadastro {
 public:
  TServiceServicoAnterior();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SERVICO_ANTERIOR_H
