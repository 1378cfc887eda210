#include "api/services/Services.Instrucao.h"

namespace qxb {

TServiceInstrucao::TServiceInstrucao() {
  qryPesquisa.SQL().SetText(
      "select A.CODIGO, A.NOME\n"
      "from INSTRUCAO A");
  qryPesquisa.AddField("CODIGO", db::ftFixedChar, 2)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryPesquisa.AddField("NOME", db::ftString, 150);

  qryRecordCount.SQL().SetText(
      "select cast(count(A.CODIGO) as bigint) as \"COUNT\"\n"
      "from INSTRUCAO A");

  qryCadastro.SQL().SetText(
      "select A.CODIGO, A.NOME, A.RAIS, A.CODIGO_AUDESP\n"
      "from INSTRUCAO A");
  qryCadastro.AddField("CODIGO", db::ftFixedChar, 2)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 150);
  qryCadastro.AddField("RAIS", db::ftFixedChar, 2).SetRequired(true);
  qryCadastro.AddField("CODIGO_AUDESP", db::ftInteger);
}

}  // namespace qxb
