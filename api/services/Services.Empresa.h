// TServiceEmpresa: the company record that the payslip carries.
#ifndef QXB_API_SERVICES_SERVICES_EMPRESA_H
#define QXB_API_SERVICES_SERVICES_EMPRESA_H

#include <string>

#include "framework/data/services/Services.Base.h"

namespace qxb {

// One request thread, like every service.
class TServiceEmpresa : public TServiceBase {
 public:
  TServiceEmpresa();

  // qryEmpresa opened on the company `ACodigo`; no current row when there is none. The query
  // stays owned by the service. Database errors raise.
  db::Query& GetById(const std::string& ACodigo);

 protected:
  db::Query& qryEmpresa;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_EMPRESA_H
