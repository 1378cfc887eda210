/*
 * Sets up the record query for one curriculum language entry: its ID key, the language code, four
 * one-character skill flags, and the language's name taken from QXBCURRICULO_LINGUAS.
 */
#include "api/services/Services.Formacao.Idioma.h"

namespace qxb {

TServiceFormacaoIdioma::TServiceFormacaoIdioma() {
  qryCadastro.SQL().SetText(
      "select T.ID, T.IDIOMA, T.ENTENDE, T.ESCREVE, T.FALA, T.LE, I.NOME as DESCRICAO_IDIOMA\n"
      "from TRABCURRICULO_IDIOMA T\n"
      "inner join QXBCURRICULO_LINGUAS I on I.CODIGO = T.IDIOMA");
  qryCadastro.AddField("ID", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("IDIOMA", db::ftInteger);
  qryCadastro.AddField("ENTENDE", db::ftString, 1);
  qryCadastro.AddField("ESCREVE", db::ftString, 1);
  qryCadastro.AddField("FALA", db::ftString, 1);
  qryCadastro.AddField("LE", db::ftString, 1);
  // The name is read-only because it comes from the inner join, so an entry whose code has no
  // language row is not returned.
  qryCadastro.AddField("DESCRICAO_IDIOMA", db::ftString, 60).SetReadOnly(true);
}

}  // namespace qxb
