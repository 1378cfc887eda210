/*
 * Registers the lookup of one dependant. The three path segments empresa, registro and item are
 * passed in that order to GetDependente, and an empty dataset answers 404 through SendFoundRecord.
 */
#include "api/controllers/Controllers.Dependente.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Dependente.h"

namespace qxb::controllers::dependente {

namespace {

void GetDependente(TServiceDependente& service, web::Request& request, web::Response& response) {
  SendFoundRecord(response,
                  service.GetDependente(request.Param("empresa"), request.Param("registro"),
                                        request.Param("item")));
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/dependentes/:empresa/:registro/:item", ServiceRoute<TServiceDependente>(GetDependente));
}

}  // namespace qxb::controllers::dependente
