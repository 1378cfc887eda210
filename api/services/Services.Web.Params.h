// TServiceWebParams: the rows of the web-parameter table, as the portal reads them.
#ifndef QXB_API_SERVICES_SERVICES_WEB_PARAMS_H
#define QXB_API_SERVICES_SERVICES_WEB_PARAMS_H

#include "framework/data/services/Services.Base.h"

namespace qxb {

// One request thread, like every service.
class TServiceWebParams : public TServiceBase {
 public:
  TServiceWebParams();

  // qryWebParams opened with the "fields" conditions of `AParams` (no stored filters, ordering
  // or paging). The query belongs to the service; conversion and database errors raise.
  db::Query& ListAll(TQueryParams& AParams);

 private:
  db::Query& qryWebParams;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_WEB_PARAMS_H
