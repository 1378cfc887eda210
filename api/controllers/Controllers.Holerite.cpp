/*
 * Registers the payslip routes on TServiceHolerite. Four listing routes share one handler factory
 * that calls a chosen member function with the request's query keys and sends the rows as a JSON
 * array. The "/holerites" route passes the payslip result straight to response.Send.
 */
#include "api/controllers/Controllers.Holerite.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Holerite.h"

namespace qxb::controllers::holerite {

namespace {

using List = db::Query& (TServiceHolerite::*)(TQueryParams&);

// One factory serves every service method with the List signature, so a new listing only needs its
// member pointer in Registry.
web::Handler Listing(List list) {
  return ServiceRoute<TServiceHolerite>(
      [list](TServiceHolerite& service, web::Request& request, web::Response& response) {
        // The local copy gives the non-const parameter of the list method an object to bind to, so
        // request.query itself is never passed.
        TQueryParams params = request.query;
        SendList(response, (service.*list)(params));
      });
}

void Holerite(TServiceHolerite& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  response.Send(service.GetHolerite(params));
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/holerites/anos", Listing(&TServiceHolerite::GetAnosCalculados));
  app.Get("/holerites/meses", Listing(&TServiceHolerite::GetMesesCalculados));
  app.Get("/holerites/tipos/folhas", Listing(&TServiceHolerite::GetTipoFolha));
  app.Get("/holerites/datas/pagamentos", Listing(&TServiceHolerite::GetDataPagamento));
  app.Get("/holerites", ServiceRoute<TServiceHolerite>(Holerite));
}

}  // namespace qxb::controllers::holerite
