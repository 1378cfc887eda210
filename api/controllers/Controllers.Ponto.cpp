/*
 * Registers the time-clock punch route. The query keys are copied and handed to
 * TServicePonto::GetPontos, whose result goes unchanged to response.Send.
 */
#include "api/controllers/Controllers.Ponto.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Ponto.h"

namespace qxb::controllers::ponto {

namespace {

void GetPontos(TServicePonto& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  response.Send(service.GetPontos(params));
}

}  // namespace

void Registry(web::App& app) { app.Get("ponto", ServiceRoute<TServicePonto>(GetPontos)); }

}  // namespace qxb::controllers::ponto
