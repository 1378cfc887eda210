/*
 * Lists the web-parameter rows: the constructor fixes the statement and its three fields, and
 * ListAll reopens the one service-owned query under each request's conditions.
 */
#include "api/services/Services.Web.Params.h"

namespace qxb {

TServiceWebParams::TServiceWebParams() : qryWebParams(DeclareQuery("qryWebParams")) {
  qryWebParams.SQL().SetText(
      "select S.ID, S.KEYNAME, S.KEYVALUE\n"
      "from QXBWEBPARAMS S");
  // ID is the key for updates and where clauses, and is required.
  qryWebParams.AddField("ID", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryWebParams.AddField("KEYNAME", db::ftString, 70);
  qryWebParams.AddField("KEYVALUE", db::ftString, 512);
}

db::Query& TServiceWebParams::ListAll(TQueryParams& AParams) {
  qryWebParams.Close();
  return ParamsHandler().Query(qryWebParams).QueryParams(AParams).HandlerParamsFields().Open();
}

}  // namespace qxb
