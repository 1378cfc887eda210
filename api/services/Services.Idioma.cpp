#include "api/services/Services.Idioma.h"

namespace qxb {

TServiceIdioma::TServiceIdioma() {
  qryPesquisa.SQL().SetText(
      "select L.CODIGO, L.NOME\n"
      "from QXBCURRICULO_LINGUAS L");
  qryPesquisa.AddField("CODIGO", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryPesquisa.AddField("NOME", db::ftString, 60);

  qryRecordCount.SQL().SetText(
      "select cast(count(L.CODIGO) as bigint) as \"COUNT\"\n"
      "from QXBCURRICULO_LINGUAS L");

  qryCadastro.SQL().SetText(
      "select L.CODIGO, L.NOME\n"
      "from QXBCURRICULO_LINGUAS L");
  qryCadastro.AddField("CODIGO", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 60);
}

}  // namespace qxb
