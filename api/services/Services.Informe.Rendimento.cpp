/*
 * Lists the years that have an income statement in DIRFWEB and reads one statement's PDF. The year
 * list goes through the params handler, which applies the "fields" conditions at !filters. The
 * statement query binds person, company and year.
 */
#include "api/services/Services.Informe.Rendimento.h"

#include "api/services/read_helpers.h"

namespace qxb {

using services::declare_fields;

TServiceInformeRendimento::TServiceInformeRendimento()
    : qryExercicios(DeclareQuery("qryExercicios")), qryReport(DeclareQuery("qryReport")) {
  qryExercicios.SQL().SetText(
      "select distinct D.EXERCICIO, D.EMPRESA\n"
      "from DIRFWEB D\n"
      "!filters\n"
      "order by D.EXERCICIO desc");
  declare_fields(qryExercicios, {{"EXERCICIO", db::ftString, 4}, {"EMPRESA", db::ftString, 3}});
  // Both columns are required key fields, so a year and company pair identifies a row.
  for (const char* key : {"EXERCICIO", "EMPRESA"}) {
    qryExercicios.FieldByName(key).SetRequired(true).SetProviderFlags(db::pfInUpdate |
                                                                      db::pfInWhere | db::pfInKey);
  }

  qryReport.SQL().SetText(
      "select D.PDF from DIRFWEB D\n"
      "where D.EMPRESA = :EMPRESA and D.CPF = :CPF and D.EXERCICIO = :EXERCICIO");
  declare_fields(qryReport, {{"PDF", db::ftBlob}});
}

db::Query& TServiceInformeRendimento::GetExercicios(TQueryParams& AParams) {
  qryExercicios.Close();
  return ParamsHandler().Query(qryExercicios).QueryParams(AParams).HandlerParamsFields().Open();
}

db::Query& TServiceInformeRendimento::GetInformeRendimento(const std::string& ACPF,
                                                           const std::string& AEmpresa,
                                                           const std::string& AExercicio) {
  // Closed before rebinding so the reopened query reads the new person, company and year.
  qryReport.Close();
  qryReport.ParamByName("EMPRESA").SetValue(AEmpresa);
  qryReport.ParamByName("CPF").SetValue(ACPF);
  qryReport.ParamByName("EXERCICIO").SetValue(AExercicio);
  qryReport.Open();
  return qryReport;
}

}  // namespace qxb
