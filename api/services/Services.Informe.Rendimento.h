// TServiceInformeRendimento: the years with a stored income statement and the statement's PDF.
#ifndef QXB_API_SERVICES_SERVICES_INFORME_RENDIMENTO_H
#define QXB_API_SERVICES_SERVICES_INFORME_RENDIMENTO_H

#include <string>

#include "framework/data/services/Services.Base.h"

namespace qxb {

// Queries handed out stay owned by the service; database errors raise. One request thread, like
// every service.
class TServiceInformeRendimento : public TServiceBase {
 public:
  TServiceInformeRendimento();

  // Each pair of year and company once, newest year first, narrowed by the query key "fields"
  // (conditions on the alias D; no paging, no sort).
  db::Query& GetExercicios(TQueryParams& AParams);
  // The stored statement (field PDF) of the person, company and year; no row when none.
  db::Query& GetInformeRendimento(const std::string& ACPF, const std::string& AEmpresa,
                                  const std::string& AExercicio);

 protected:
  db::Query& qryExercicios;
  db::Query& qryReport;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_INFORME_RENDIMENTO_H
