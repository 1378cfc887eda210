#include "api/services/Services.Pais.h"

namespace qxb {

TServicePais::TServicePais() {
  qryPesquisa.SQL().SetText(
      "select P.CODIGO, P.NOME\n"
      "from QXBPAISES P");
  qryPesquisa.AddField("CODIGO", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryPesquisa.AddField("NOME", db::ftString, 60);

  qryRecordCount.SQL().SetText(
      "select cast(count(P.CODIGO) as bigint) as \"COUNT\"\n"
      "from QXBPAISES P");

  qryCadastro.SQL().SetText(
      "select P.CODIGO, P.NOME\n"
      "from QXBPAISES P");
  qryCadastro.AddField("CODIGO", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 60);
}

}  // namespace qxb
