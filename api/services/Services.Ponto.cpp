/*
 * Reads a worker's web time-clock punches. The constructor sets a base query by company and
 * registration. GetPontos adds the optional date clauses and the ordering, binds the parameters
 * and returns the rows as a JSON array.
 */
#include "api/services/Services.Ponto.h"

#include "api/services/read_helpers.h"
#include "platform/serialize/dataset_json.h"

namespace qxb {

using services::declare_fields;
using services::parse_portal_date;
using services::required_key;

TServicePonto::TServicePonto() : qryPonto(DeclareQuery("qryPonto")) {
  // MATRICULA is the worker's punch-card number, or the registration when that is null. Date and
  // time are split out of the single punch timestamp.
  qryPonto.SQL().SetText(
      "select p.NSR, cast(p.datahora as date) as DATA, cast(p.datahora as time) as HORA, t.NOME,\n"
      "  coalesce(t.ptonumcartao, t.registro) as MATRICULA, t.CPF, e.IDENTIFICADOR,\n"
      "  e.nome as NOME_ENTIDADE\n"
      "from empresa e\n"
      "left join ponto_web p on p.empresa = e.codigo\n"
      "left join trabalhador t on t.empresa = p.empresa and t.registro = p.registro\n"
      "where e.codigo = :empresa and p.registro = :registro");
  declare_fields(qryPonto, {{"NSR", db::ftInteger},
                            {"DATA", db::ftDate},
                            {"HORA", db::ftTime},
                            {"NOME", db::ftString, 60},
                            {"MATRICULA", db::ftString, 15},
                            {"CPF", db::ftString, 11},
                            {"IDENTIFICADOR", db::ftString, 18},
                            {"NOME_ENTIDADE", db::ftString, 60}});
}

web::Json TServicePonto::GetPontos(TQueryParams& AParams) {
  qryPonto.Close();
  // A range needs both keys. When only one is given, the range clause is left out and that key is
  // ignored.
  const bool range = AParams.count("data_inicial") != 0 && AParams.count("data_final") != 0;
  const bool reference = AParams.count("data") != 0;
  if (range)
    qryPonto.SQL().Add(" and cast(p.datahora as date) between :data_inicial and :data_final");
  if (reference) qryPonto.SQL().Add(" and p.data_referencia = :data");
  qryPonto.SQL().Add("order by p.datahora desc ");
  // Parameters are bound only after every clause is added, because :data_inicial, :data_final and
  // :data exist only once their clause is in the text.
  qryPonto.ParamByName("empresa").SetValue(required_key(AParams, "empresa"));
  qryPonto.ParamByName("registro").SetValue(required_key(AParams, "registro"));
  if (range) {
    qryPonto.ParamByName("data_inicial").SetValue(parse_portal_date(AParams.at("data_inicial")));
    qryPonto.ParamByName("data_final").SetValue(parse_portal_date(AParams.at("data_final")));
  }
  if (reference) qryPonto.ParamByName("data").SetValue(parse_portal_date(AParams.at("data")));
  qryPonto.Open();
  return serialize::to_json_array(qryPonto);
}

}  // namespace qxb
