#include "api/services/Services.Parentesco.h"

namespace qxb {

TServiceParentesco::TServiceParentesco() {
  qryPesquisa.SQL().SetText(
      "select P.CODIGO, P.NOME\n"
      "from QXBREV_TIPODEPEN P");
  qryPesquisa.AddField("CODIGO", db::ftString, 2)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryPesquisa.AddField("NOME", db::ftString, 70);

  qryRecordCount.SQL().SetText(
      "select cast(count(P.CODIGO) as bigint) as \"COUNT\"\n"
      "from QXBREV_TIPODEPEN P");

  qryCadastro.SQL().SetText(
      "select P.CODIGO, P.NOME\n"
      "from QXBREV_TIPODEPEN P");
  qryCadastro.AddField("CODIGO", db::ftString, 2)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 70);
}

}  // namespace qxb
