/*
 * Registers two time-sheet routes on TServiceManutencaoPonto, one for the daily punches and one
 * for the reference of a date. Both copy the query keys and pass the service result unchanged to
 * response.Send.
 */
#include "api/controllers/Controllers.Manutencao.Ponto.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Manutencao.Ponto.h"

namespace qxb::controllers::manutencao_ponto {

namespace {

using Service = TServiceManutencaoPonto;

void GetPontos(Service& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  response.Send(service.GetPontos(params));
}

void GetReferencia(Service& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  response.Send(service.GetReferencia(params));
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/manutencao/ponto", ServiceRoute<Service>(GetPontos));
  // This route adds a literal segment under the same prefix, and neither route has a path
  // parameter, so the two never match the same URL.
  app.Get("/manutencao/ponto/referencia", ServiceRoute<Service>(GetReferencia));
}

}  // namespace qxb::controllers::manutencao_ponto
