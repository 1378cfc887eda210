// TServiceIdioma: the languages of the curriculum.
#ifndef QXB_API_SERVICES_SERVICES_IDIOMA_H
#define QXB_API_SERVICES_SERVICES_IDIOMA_H

#include "api/services/code_name_lookup.h"

namespace qxb {

// A code-and-name lookup; one request thread, like every service.
class TServiceIdioma : public CodeNameLookup {
 public:
  TServiceIdioma();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_IDIOMA_H
