/*
 * Registers the income-statement routes. The years route sends GetExercicios rows as a JSON array.
 * The statement route reads cpf, empresa and exercicio from the path and sends the stored PDF
 * column as an inline PDF.
 */
#include "api/controllers/Controllers.Informe.Rendimento.h"

#include "api/controllers/Controllers.Base.h"
#include "api/services/Services.Informe.Rendimento.h"

namespace qxb::controllers::informe_rendimento {

namespace {

using Service = TServiceInformeRendimento;

void Exercicios(Service& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  SendList(response, service.GetExercicios(params));
}

// 204 without a body when no statement is stored; a stored null PDF is an empty file.
void Informe(Service& service, web::Request& request, web::Response& response) {
  const std::string exercicio = request.Param("exercicio");
  const std::string empresa = request.Param("empresa");
  const std::string cpf = request.Param("cpf");
  // The three path values are handed over in the order cpf, empresa, exercicio, which differs from
  // their order in the URL pattern.
  db::Query& report = service.GetInformeRendimento(cpf, empresa, exercicio);
  if (report.IsEmpty()) {
    response.Status(204);
    return;
  }
  const db::Value& pdf = report.FieldByName("PDF").AsValue();
  // A column holding Bytes is sent as its raw data, and any other kind is converted with as_string
  // before sending.
  response.SendBytes(pdf.kind() == db::Value::Kind::Bytes ? pdf.bytes().data : pdf.as_string(),
                     "application/pdf");
  // "inline" lets the browser show the PDF in place, offering InformeRendimento.pdf as the name if
  // it is saved.
  response.SetHeader("Content-Disposition", "inline; filename=\"InformeRendimento.pdf\"");
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/informes/rendimentos/exercicios", ServiceRoute<Service>(Exercicios));
  app.Get("/informes/rendimentos/:cpf/:empresa/:exercicio", ServiceRoute<Service>(Informe));
}

}  // namespace qxb::controllers::informe_rendimento
