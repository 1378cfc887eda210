#include "api/services/Services.Raca.h"

namespace qxb {

TServiceRaca::TServiceRaca() {
  qryPesquisa.SQL().SetText(
      "select R.CODIGO, R.NOME\n"
      "from RACACOR R");
  qryPesquisa.AddField("CODIGO", db::ftFixedChar, 1)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryPesquisa.AddField("NOME", db::ftString, 60);

  qryRecordCount.SQL().SetText(
      "select cast(count(R.CODIGO) as bigint) as \"COUNT\"\n"
      "from RACACOR R");

  qryCadastro.SQL().SetText(
      "select R.CODIGO, R.NOME\n"
      "from RACACOR R");
  qryCadastro.AddField("CODIGO", db::ftFixedChar, 1)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 60);
}

}  // namespace qxb
