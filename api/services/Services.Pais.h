// TServicePais: the countries.
#ifndef QXB_API_SERVICES_SERVICES_PAIS_H
#define QXB_API_SERVICES_SERVICES_PAIS_H

#include "api/services/code_name_lookup.h"

namespace qxb {

// A code-and-name lookup; one request thread, like every service.
class TServicePais : public CodeNameLookup {
 public:
  TServicePais();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_PAIS_H
