#include "api/services/Services.Banco.h"

namespace qxb {

TServiceBanco::TServiceBanco() {
  qryPesquisa.SQL().SetText(
      "select distinct B.CODIGO, B.NOME\n"
      "from BANCOS B\n"
      "left join CONVENIOS C on B.CODIGO = C.BANCO");
  qryPesquisa.AddField("CODIGO", db::ftFixedChar, 3)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryPesquisa.AddField("NOME", db::ftString, 60);

  // The list answers each bank once, however many agreements it has; the count does the same.
  qryRecordCount.SQL().SetText(
      "select cast(count(distinct B.CODIGO) as bigint) as \"COUNT\"\n"
      "from BANCOS B\n"
      "left join CONVENIOS C on B.CODIGO = C.BANCO");

  qryCadastro.SQL().SetText(
      "select distinct B.CODIGO, B.NOME\n"
      "from BANCOS B\n"
      "left join CONVENIOS C on B.CODIGO = C.BANCO");
  qryCadastro.AddField("CODIGO", db::ftFixedChar, 3)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 60);
}

}  // namespace qxb
