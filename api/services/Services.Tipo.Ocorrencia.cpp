#include "api/services/Services.Tipo.Ocorrencia.h"

namespace qxb {

TServiceTipoOcorrencia::TServiceTipoOcorrencia() {
  // Each line ends with a blank: the SQL route answers the lines joined without a separator.
  qryCadastro.SQL().SetText(
      "select ID, NOME \n"
      "from TIPO_OCORRENCIA");
  qryCadastro.Update().UpdateTableName = "TIPO_OCORRENCIA";
  qryCadastro.AddField("ID", db::ftInteger)
      .SetOrigin("ID")
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 60).SetOrigin("NOME");

  qryRecordCount.SQL().SetText(
      "select cast(count(T.ID) as bigint) as \"COUNT\" \n"
      "from TIPO_OCORRENCIA T");

  qryPesquisa.SQL().SetText(
      "select T.ID, T.NOME \n"
      "from TIPO_OCORRENCIA T");
  qryPesquisa.AddField("ID", db::ftInteger).SetRequired(true);
  qryPesquisa.AddField("NOME", db::ftString, 60);
}

}  // namespace qxb
