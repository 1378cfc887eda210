// TServicePonto: the punches of the web time clock.
#ifndef QXB_API_SERVICES_SERVICES_PONTO_H
#define QXB_API_SERVICES_SERVICES_PONTO_H

#include "framework/data/services/Services.Base.h"
#include "platform/web/http.h"

namespace qxb {

// One request thread, like every service.
class TServicePonto : public TServiceBase {
 public:
  TServicePonto();

  // The punches of the worker of the query keys "empresa" and "registro", newest first; within
  // "data_inicial" to "data_final" (both inclusive, used only together) and of the reference date
  // "data" when given. Dates are "dd/mm/yyyy" or "dd.mm.yyyy". Raises "Item not found" for a
  // missing required key and "'<value>' is not a valid date"; database errors raise.
  web::Json GetPontos(TQueryParams& AParams);

 protected:
  db::Query& qryPonto;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_PONTO_H
