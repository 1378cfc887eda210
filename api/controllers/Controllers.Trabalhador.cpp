/*
 * Maps the worker URLs onto TServiceTrabalhador and the two acquisition-period services. Each
 * handler takes a service of its type along with the request and response, and ServiceRoute turns
 * it into a web handler. Handlers read the path parameters cpf, or empresa and registro, or the
 * query keys. They send the service's answer back as a list, a found record, raw bytes or plain
 * JSON. Registry fixes the order in which the routes are met.
 */
#include "api/controllers/Controllers.Trabalhador.h"

#include <string>

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Periodo.Aquisitivo.Ferias.h"
#include "api/services/Services.Periodo.Aquisitivo.Licenca.Premio.h"
#include "api/services/Services.Trabalhador.h"

namespace qxb::controllers::trabalhador {

namespace {

using Service = TServiceTrabalhador;
using CpfList = web::Json (Service::*)(const std::string&);
using ContractList = web::Json (Service::*)(const std::string&, const std::string&);

// One handler template serves both acquisition-period services: the query keys are copied into
// TQueryParams and the ListAll rows go out through SendList, so both URLs accept the same filters.
template <class TPeriodos>
web::Handler Periodos() {
  return ServiceRoute<TPeriodos>(
      [](TPeriodos& service, web::Request& request, web::Response& response) {
        TQueryParams params = request.query;
        SendList(response, service.ListAll(params));
      });
}

// Serves any TServiceTrabalhador lookup that takes only the CPF, given as a member-function
// pointer; the JSON the member returns is sent as it is, not through SendList.
web::Handler ByCpf(CpfList list) {
  return ServiceRoute<Service>(
      [list](Service& service, web::Request& request, web::Response& response) {
        response.Send((service.*list)(request.Param("cpf")));
      });
}

// Works like ByCpf for lookups keyed by company and registration, the two path parameters passed
// in that order.
web::Handler ByContract(ContractList list) {
  return ServiceRoute<Service>(
      [list](Service& service, web::Request& request, web::Response& response) {
        response.Send((service.*list)(request.Param("empresa"), request.Param("registro")));
      });
}

// The contracts of a CPF, narrowed by the request's query keys; the companies and validation
// handlers below take the CPF alone.
void Contratos(Service& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  SendList(response, service.GetContratosByCPF(request.Param("cpf"), params));
}

void Empresas(Service& service, web::Request& request, web::Response& response) {
  SendList(response, service.GetEmpresasByCPF(request.Param("cpf")));
}

void Validar(Service& service, web::Request& request, web::Response& response) {
  response.Send(service.Validar(request.Param("cpf")));
}

// One worker by company and registration, sent through SendFoundRecord rather than the lookup
// tables' SendRecord.
void Trabalhador(Service& service, web::Request& request, web::Response& response) {
  SendFoundRecord(response,
                  service.GetTrabalhador(request.Param("empresa"), request.Param("registro")));
}

// The stored bytes unchanged, whatever their format, under the one name the portal expects.
void Foto(Service& service, web::Request& request, web::Response& response) {
  response.SendBytes(service.GetFoto(request.Param("empresa"), request.Param("registro")),
                     "image/bmp");
  response.SetHeader("Content-Disposition", "inline; filename=\"foto.bmp\"");
}

// The service's answer is wrapped in an object under the one key "permite_ponto" instead of being
// sent as a bare value.
void PermitePonto(Service& service, web::Request& request, web::Response& response) {
  web::Json answer = web::Json::object();
  answer["permite_ponto"] =
      service.VerificarPermitePonto(request.Param("empresa"), request.Param("registro"));
  response.Send(std::move(answer));
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/trabalhadores/periodos/aquisitivos/ferias",
          Periodos<TServicePeriodoAquisitivoFerias>());
  app.Get("/trabalhadores/periodos/aquisitivos/licencas/premios",
          Periodos<TServicePeriodoAquisitivoLicencaPremio>());
  // These three CPF routes end in a literal segment and are registered before
  // "/trabalhadores/:empresa/:registro", which has the same two-segment shape, so their literals
  // are met first.
  app.Get("/trabalhadores/:cpf/contratos", ServiceRoute<Service>(Contratos));
  app.Get("/trabalhadores/:cpf/empresas", ServiceRoute<Service>(Empresas));
  app.Get("/trabalhadores/:cpf/validar", ServiceRoute<Service>(Validar));
  app.Get("/trabalhadores/:cpf/formacoes/ensinos/superiores",
          ByCpf(&Service::GetEnsinosSuperiores));
  app.Get("/trabalhadores/:cpf/formacoes/cursos/extracurriculares",
          ByCpf(&Service::GetCursosExtracurriculares));
  app.Get("/trabalhadores/:cpf/formacoes/idiomas", ByCpf(&Service::GetIdiomas));
  app.Get("/trabalhadores/:cpf/servicos/anteriores", ByCpf(&Service::GetServicosAnteriores));
  app.Get("/trabalhadores/:empresa/:registro", ServiceRoute<Service>(Trabalhador));
  app.Get("/trabalhadores/:empresa/:registro/dependentes", ByContract(&Service::GetDependentes));
  app.Get("/trabalhadores/:empresa/:registro/contas/bancarias",
          ByContract(&Service::GetContasBancarias));
  app.Get("/trabalhadores/:empresa/:registro/foto", ServiceRoute<Service>(Foto));
  app.Get("/trabalhadores/:empresa/:registro/permite/ponto", ServiceRoute<Service>(PermitePonto));
}

}  // namespace qxb::controllers::trabalhador
