// TServicePeriodoAquisitivoFerias: the open vacation acquisition periods with their movements.
#ifndef QXB_API_SERVICES_SERVICES_PERIODO_AQUISITIVO_FERIAS_H
#define QXB_API_SERVICES_SERVICES_PERIODO_AQUISITIVO_FERIAS_H

#include "framework/data/services/Services.Base.h"

namespace qxb {

// One request thread, like every service.
class TServicePeriodoAquisitivoFerias : public TServiceBase {
 public:
  TServicePeriodoAquisitivoFerias();

  // The unpaid periods, from the year of web parameter 66 on (1900 without it), of workers not
  // in situation '6', narrowed by the query key "fields" (columns as T.EMPRESA, T.REGISTRO); the
  // open master, owned by the service, whose linked qryMovimentos holds each period's movements.
  // A value that does not convert and database errors raise.
  db::Query& ListAll(TQueryParams& AParams);

 protected:
  db::Query& qryPeriodos;
  db::Query& qryMovimentos;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_PERIODO_AQUISITIVO_FERIAS_H
