/*
 * Exposes the web-parameter rows read-only: the one handler copies the query keys into
 * TQueryParams and sends the ListAll rows through SendList.
 */
#include "api/controllers/Controllers.Web.Params.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Web.Params.h"

namespace qxb::controllers::web_params {

namespace {

void ListAll(TServiceWebParams& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  SendList(response, service.ListAll(params));
}

}  // namespace

void Registry(web::App& app) { app.Get("/web/params", ServiceRoute<TServiceWebParams>(ListAll)); }

}  // namespace qxb::controllers::web_params
