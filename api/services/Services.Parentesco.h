// TServiceParentesco: the kinship degrees of dependants.
#ifndef QXB_API_SERVICES_SERVICES_PARENTESCO_H
#define QXB_API_SERVICES_SERVICES_PARENTESCO_H

#include "api/services/code_name_lookup.h"

namespace qxb {

// A code-and-name lookup; one request thread, like every service.
class TServiceParentesco : public CodeNameLookup {
 public:
  TServiceParentesco();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_PARENTESCO_H
