// TServiceRaca: the race/colour classes.
#ifndef QXB_API_SERVICES_SERVICES_RACA_H
#define QXB_API_SERVICES_SERVICES_RACA_H

#include "api/services/code_name_lookup.h"

namespace qxb {

// A code-and-name lookup; one request thread, like every service.
class TServiceRaca : public CodeNameLookup {
 public:
  TServiceRaca();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_RACA_H
