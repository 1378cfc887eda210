// TServicePeriodoAquisitivoLicencaPremio: the open premium-leave acquisition periods (licences)
// with their movements and the days still to be enjoyed.
#ifndef QXB_API_SERVICES_SERVICES_PERIODO_AQUISITIVO_LICENCA_PREMIO_H
#define QXB_API_SERVICES_SERVICES_PERIODO_AQUISITIVO_LICENCA_PREMIO_H

#include "framework/data/services/Services.Base.h"

namespace qxb {

// One request thread, like every service.
class TServicePeriodoAquisitivoLicencaPremio : public TServiceBase {
 public:
  TServicePeriodoAquisitivoLicencaPremio();

  // The unpaid, uncancelled licences of workers not in situation '6', narrowed by the query key
  // "fields" (columns as T.EMPRESA, T.REGISTRO); the open master, owned by the service, whose
  // linked qryMovimentos holds each licence's movements. A value that does not convert and
  // database errors raise.
  db::Query& ListAll(TQueryParams& AParams);

 protected:
  db::Query& qryPeriodos;
  db::Query& qryMovimentos;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_PERIODO_AQUISITIVO_LICENCA_PREMIO_H
