/*
 * Sets up the record query of one higher-education course. Its instruction-level and country codes
 * are resolved to names by joins.
 */
#include "api/services/Services.Formacao.Ensino.Superior.h"

namespace qxb {

TServiceFormacaEnsinoSuperior::TServiceFormacaEnsinoSuperior() {
  // The left joins keep a course whose INSTRUCAO or PAIS_ORIGEM has no match; its description then
  // reads null.
  qryCadastro.SQL().SetText(
      "select T.ID, T.INSTRUCAO, T.CURSO, T.ENFASE, T.PAIS_ORIGEM, T.CIDADE, T.INSTITUICAO,\n"
      "  T.DATAINICIO, T.DATAFIM, T.SITUACAO, T.AREA, I.NOME as DESCRICAO_INSTRUCAO,\n"
      "  P.NOME as DESCRICAO_PAIS\n"
      "from TRABCURRICULO_ENS_SUPERIOR T\n"
      "left join INSTRUCAO I on I.CODIGO = T.INSTRUCAO\n"
      "left join QXBPAISES P on P.CODIGO = T.PAIS_ORIGEM");
  // ID is the only key field and is required, so writes find their row by it.
  qryCadastro.AddField("ID", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("INSTRUCAO", db::ftString, 2);
  qryCadastro.AddField("CURSO", db::ftString, 60);
  qryCadastro.AddField("ENFASE", db::ftString, 60);
  qryCadastro.AddField("PAIS_ORIGEM", db::ftInteger);
  qryCadastro.AddField("CIDADE", db::ftString, 30);
  qryCadastro.AddField("INSTITUICAO", db::ftString, 60);
  qryCadastro.AddField("DATAINICIO", db::ftDate);
  qryCadastro.AddField("DATAFIM", db::ftDate);
  qryCadastro.AddField("SITUACAO", db::ftInteger);
  qryCadastro.AddField("AREA", db::ftString, 120);
  // Both descriptions come from the joined tables, so they are read-only and are never written to
  // TRABCURRICULO_ENS_SUPERIOR.
  qryCadastro.AddField("DESCRICAO_INSTRUCAO", db::ftString, 150).SetReadOnly(true);
  qryCadastro.AddField("DESCRICAO_PAIS", db::ftString, 60).SetReadOnly(true);
}

}  // namespace qxb
