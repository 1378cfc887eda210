// TServiceRaca: the race/colour classes.
#ifndef QXB_API_SERVICES_SERVICES_RACA_H
#define QXB_API_SERVICES_SERVICES_RACA_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Declares its queries and adds no behaviour to the catalogue base. One request thread, like
// every service.
class TServiceRaca : public TServiceBaseCadastro {
 public:
  TServiceRaca();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_RACA_H
