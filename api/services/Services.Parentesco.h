// TServiceParentesco: the kinship degrees of dependants.
#ifndef QXB_API_SERVICES_SERVICES_PARENTESCO_H
#define QXB_API_SERVICES_SERVICES_PARENTESCO_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Declares its queries and adds no behaviour to the catalogue base. One request thread, like
// every service.
class TServiceParentesco : public TServiceBaseCadastro {
 public:
  TServiceParentesco();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_PARENTESCO_H
