// TServiceBanco: the banks, one row each whatever their agreements.
#ifndef QXB_API_SERVICES_SERVICES_BANCO_H
#define QXB_API_SERVICES_SERVICES_BANCO_H

#include "api/services/code_name_lookup.h"

namespace qxb {

// A code-and-name lookup; one request thread, like every service.
class TServiceBanco : public CodeNameLookup {
 public:
  TServiceBanco();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_BANCO_H
