/*
 * Lists the unpaid, uncancelled premium-leave licences as a master query, with each licence's days
 * still to be enjoyed, and their movements as a linked detail query. Both queries are built in the
 * constructor on one shared from-and-where text. ListAll reopens them together, master first. The
 * detail is linked on company, registration and licence item, so it follows the master's current
 * row.
 */
#include "api/services/Services.Periodo.Aquisitivo.Licenca.Premio.h"

#include <string>

#include "api/services/read_helpers.h"

namespace qxb {

using services::declare_fields;

namespace {

// Movements and their cancellations are left-joined. A licence with no movement still yields one
// row, with null movement and cancellation columns.
const char* const kOpenLicences =
    "from TRABALHADOR T\n"
    "inner join LICENCA_PREMIO L on L.EMPRESA = T.EMPRESA and L.REGISTRO = T.REGISTRO\n"
    "left join MOVTOLICENCAPREMIO M on M.EMPRESA = L.EMPRESA and M.REGISTRO = L.REGISTRO\n"
    "  and M.LICENCAPREMIO = L.ITEM\n"
    "left join CANCELA_LICENCAPREMIO C on C.EMPRESA = M.EMPRESA and C.REGISTRO = M.REGISTRO\n"
    "  and C.LICENCAPREMIO = M.LICENCAPREMIO and C.ITEMLICENCAPREMIO = M.ITEM\n"
    "where T.SITUACAO <> '6'\n"
    "  and coalesce(L.PAGO, 'N') = 'N'\n"
    "  and coalesce(L.CANCELADO, 'N') = 'N'\n";

}  // namespace

TServicePeriodoAquisitivoLicencaPremio::TServicePeriodoAquisitivoLicencaPremio()
    : qryPeriodos(DeclareQuery("qryPeriodos")), qryMovimentos(DeclareQuery("qryMovimentos")) {
  // Each movement uses up its enjoyed and bonus days, less the days its cancellation gives back.
  // max reads the licence's right once, because it repeats on every joined row. With a right of 90
  // and movements of 30 and 20 days, the second cancelled with 10 left, the result is 90 - (30 +
  // 20 - 10) = 50. With no movement, coalesce makes it 90. The filters marker sits before group
  // by, so any filter acts on rows before they are grouped.
  qryPeriodos.SQL().SetText(
      std::string("select L.EMPRESA, L.REGISTRO, L.ITEM, L.AQUISINI, L.AQUISFIM, L.VENCIDO,\n"
                  "  L.PAGO, max(L.DIAS_DIREITO) - sum(coalesce(M.GOZODIAS, 0)\n"
                  "    + coalesce(M.DIASABONO, 0) - coalesce(C.DIAS_RESTANTES, 0))\n"
                  "    as DIASGOZORESTANTE\n") +
      kOpenLicences +
      "!filters\n"
      "group by L.EMPRESA, L.REGISTRO, L.ITEM, L.AQUISINI, L.AQUISFIM, L.VENCIDO, L.PAGO");
  declare_fields(qryPeriodos, {{"EMPRESA", db::ftString, 3},
                               {"REGISTRO", db::ftString, 6},
                               {"ITEM", db::ftSmallint},
                               {"AQUISINI", db::ftDate},
                               {"AQUISFIM", db::ftDate},
                               {"VENCIDO", db::ftString, 1},
                               {"PAGO", db::ftString, 1},
                               {"DIASGOZORESTANTE", db::ftLargeint}});

  // Only the movements of the licence shown (:EMPRESA, :REGISTRO and :ITEM are the master's);
  // the licence column is linked but not answered.
  qryMovimentos.SQL().SetText(
      std::string("select M.EMPRESA, M.REGISTRO, M.ITEM, M.PAGTOMES, M.PAGTOANO, M.GOZOINI,\n"
                  "  M.GOZOFIM, M.GOZODIAS, M.DIASABONO, M.LICENCAPREMIO\n") +
      kOpenLicences +
      "  and M.EMPRESA = :EMPRESA and M.REGISTRO = :REGISTRO and M.LICENCAPREMIO = :ITEM\n"
      "!filters");
  declare_fields(qryMovimentos, {{"EMPRESA", db::ftString, 3},
                                 {"REGISTRO", db::ftString, 6},
                                 {"ITEM", db::ftSmallint},
                                 {"PAGTOMES", db::ftFixedChar, 2},
                                 {"PAGTOANO", db::ftFixedChar, 4},
                                 {"GOZOINI", db::ftDate},
                                 {"GOZOFIM", db::ftDate},
                                 {"GOZODIAS", db::ftSmallint},
                                 {"DIASABONO", db::ftSmallint},
                                 {"LICENCAPREMIO", db::ftSmallint}});
  qryMovimentos.FieldByName("LICENCAPREMIO").SetVisible(false);
  // Fields pair by position. The master's ITEM matches the detail's LICENCAPREMIO, while the
  // detail's own ITEM is the movement's number.
  qryMovimentos.SetMasterSource(&qryPeriodos, "EMPRESA;REGISTRO;ITEM",
                                "EMPRESA;REGISTRO;LICENCAPREMIO");
}

db::Query& TServicePeriodoAquisitivoLicencaPremio::ListAll(TQueryParams& AParams) {
  for (db::Query* query : {&qryPeriodos, &qryMovimentos}) {
    query->Close();
    ParamsHandler().Query(*query).QueryParams(AParams).HandlerParamsFields().Open();
  }
  return qryPeriodos;
}

}  // namespace qxb
