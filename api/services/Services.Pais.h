// TServicePais: the countries.
#ifndef QXB_API_SERVICES_SERVICES_PAIS_H
#define QXB_API_SERVICES_SERVICES_PAIS_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Declares its queries and adds no behaviour to the catalogue base. One request thread, like
// every service.
class TServicePais : public TServiceBaseCadastro {
 public:
  TServicePais();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_PAIS_H
