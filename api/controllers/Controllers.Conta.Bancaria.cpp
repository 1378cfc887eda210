/*
 * Registers the lookup of one bank account. The raw ":id" path segment goes to GetById, and an
 * empty dataset answers 404 through SendFoundRecord.
 */
#include "api/controllers/Controllers.Conta.Bancaria.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Conta.Bancaria.h"

namespace qxb::controllers::conta_bancaria {

namespace {

void GetById(TServiceContaBancaria& service, web::Request& request, web::Response& response) {
  SendFoundRecord(response, service.GetById(request.Param("id")));
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/contas/bancarias/:id", ServiceRoute<TServiceContaBancaria>(GetById));
}

}  // namespace qxb::controllers::conta_bancaria
