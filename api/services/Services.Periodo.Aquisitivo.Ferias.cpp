/*
 * Lists the open vacation acquisition periods as a master query, with each period's movements in a
 * linked detail query. Both are built in the constructor and reopened together by ListAll. They
 * share one where clause, so a movement is returned only when its period passes the same
 * conditions as the master. The detail is tied to the master by period code and is read through
 * the master's current row.
 */
#include "api/services/Services.Periodo.Aquisitivo.Ferias.h"

#include <string>

#include "api/services/read_helpers.h"

namespace qxb {

using services::declare_fields;

namespace {

// The lower year comes from QXBWEBPARAMS row 66. coalesce gives 1900 when that row is missing or
// its value is null, so in that case no period is held back by its year.
const char* const kOpenPeriods =
    "where extract(year from F.AQUISINI) >= coalesce((select KEYVALUE from QXBWEBPARAMS\n"
    "    where ID = 66), 1900)\n"
    "  and T.SITUACAO <> '6'\n"
    "  and coalesce(F.PAGO, 'N') = 'N'\n";

}  // namespace

TServicePeriodoAquisitivoFerias::TServicePeriodoAquisitivoFerias()
    : qryPeriodos(DeclareQuery("qryPeriodos")), qryMovimentos(DeclareQuery("qryMovimentos")) {
  qryPeriodos.SQL().SetText(
      std::string("select F.CODIGO, F.AQUISINI, F.AQUISFIM, F.VENCIDO, F.PAGO,\n"
                  "  F.DIASPAGTORESTANTE\n"
                  "from TRABALHADOR T\n"
                  "left join FERIAS F on F.EMPRESA = T.EMPRESA and F.REGISTRO = T.REGISTRO\n") +
      kOpenPeriods + "!filters");
  declare_fields(qryPeriodos, {{"CODIGO", db::ftInteger},
                               {"AQUISINI", db::ftDate},
                               {"AQUISFIM", db::ftDate},
                               {"VENCIDO", db::ftString, 1},
                               {"PAGO", db::ftFixedChar, 1},
                               {"DIASPAGTORESTANTE", db::ftSmallint}});

  // Only the movements of the period shown (:CODIGO is the master's).
  qryMovimentos.SQL().SetText(
      std::string(
          "select M.CODIGO_FERIAS, M.GOZOINI, M.GOZOFIM, M.GOZODIAS, M.DIASABONO,\n"
          "  M.PAGTODIAS\n"
          "from MOVTOFERIAS M\n"
          "inner join FERIAS F on M.CODIGO_FERIAS = F.CODIGO\n"
          "inner join TRABALHADOR T on F.EMPRESA = T.EMPRESA and F.REGISTRO = T.REGISTRO\n") +
      kOpenPeriods + "  and M.CODIGO_FERIAS = :CODIGO\n!filters");
  declare_fields(qryMovimentos, {{"CODIGO_FERIAS", db::ftInteger},
                                 {"GOZOINI", db::ftDate},
                                 {"GOZOFIM", db::ftDate},
                                 {"GOZODIAS", db::ftInteger},
                                 {"DIASABONO", db::ftSmallint},
                                 {"PAGTODIAS", db::ftSmallint}});
  // CODIGO_FERIAS stays in the select because the master link matches it to CODIGO. It is hidden
  // because every detail row already belongs to the period shown.
  qryMovimentos.FieldByName("CODIGO_FERIAS").SetVisible(false);
  qryMovimentos.SetMasterSource(&qryPeriodos, "CODIGO", "CODIGO_FERIAS");
}

db::Query& TServicePeriodoAquisitivoFerias::ListAll(TQueryParams& AParams) {
  // The master is handled first, then the detail. Each is closed before it is opened, so the
  // request's parameters are applied afresh to both.
  for (db::Query* query : {&qryPeriodos, &qryMovimentos}) {
    query->Close();
    ParamsHandler().Query(*query).QueryParams(AParams).HandlerParamsFields().Open();
  }
  return qryPeriodos;
}

}  // namespace qxb
