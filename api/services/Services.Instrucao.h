// TServiceInstrucao: the education levels.
#ifndef QXB_API_SERVICES_SERVICES_INSTRUCAO_H
#define QXB_API_SERVICES_SERVICES_INSTRUCAO_H

#include "api/services/code_name_lookup.h"

namespace qxb {

// A code-and-name lookup; one request thread, like every service.
class TServiceInstrucao : public CodeNameLookup {
 public:
  TServiceInstrucao();
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_INSTRUCAO_H
