// The two handlers of the lookup tables: a catalogue list and a catalogue record by key.
#ifndef QXB_API_CONTROLLERS_LOOKUP_ROUTES_H
#define QXB_API_CONTROLLERS_LOOKUP_ROUTES_H

#include "api/controllers/Controllers.Base.h"

namespace qxb::controllers {

// The rows of TService's ListAll over the request's query keys, as a JSON array (no count).
template <class TService>
web::Handler ListRoute() {
  return ServiceRoute<TService>(
      [](TService& service, web::Request& request, web::Response& response) {
        TQueryParams params = request.query;
        SendList(response, service.ListAll(params, true));
      });
}

// The record of TService whose key is the path parameter "id"; {} when there is none.
template <class TService>
web::Handler RecordRoute() {
  return ServiceRoute<TService>(
      [](TService& service, web::Request& request, web::Response& response) {
        SendRecord(response, service.GetById(request.Param("id"), true));
      });
}

}  // namespace qxb::controllers

#endif  // QXB_API_CONTROLLERS_LOOKUP_ROUTES_H
