// TServiceIdioma: the languages of the curriculum.
#ifndef QXB_API_SERVICES_SERVICES_IDIOMA_H
#define QXB_API_SERVICES_SERVICES_IDIOMA_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// Declares its queries and adds no behaviour to the catalogue base. One request thread, like
// every service.
class TServiceIdioma : public TServiceBaseCadastro {
 public:
  TServiceIdioma();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_IDIOMA_H
