// TServiceBanco: the banks, one row each whatever their agreements.
#ifndef QXB_API_SERVICES_SERVICES_BANCO_H
#define QXB_API_SERVICES_SERVICES_BANCO_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Declares its queries and adds no behaviour to the catalogue base. One request thread, like
// every service.
class TServiceBanco : public TServiceBaseCadastro {
 public:
  TServiceBanco();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_BANCO_H
