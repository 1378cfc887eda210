/*
 * Declares the record query for previous employments over EMPREGO_ANTERIOR, with each field's
 * type, size and whether it must be filled.
 */
#include "api/services/Services.Servico.Anterior.h"

namespace qxb {

TServiceServicoAnterior::TServiceServicoAnterior() {
  qryCadastro.SQL().SetText(
      "select E.ID, E.CPF, E.IDENTIFICADOR, E.TIPOID, E.DATAINI, E.DATAFIM, E.NOME, E.FUNCAO, "
      "E.CEP,\n"
      "  E.ENDERECO, E.NUMERO, E.BAIRRO, E.COMPL, E.CIDADE\n"
      "from EMPREGO_ANTERIOR E");
  // ID is flagged for update, where and key, so writes locate the row by it. ID, CPF, DATAINI and
  // DATAFIM are the required fields.
  qryCadastro.AddField("ID", db::ftInteger)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  qryCadastro.AddField("CPF", db::ftString, 11).SetRequired(true);
  qryCadastro.AddField("IDENTIFICADOR", db::ftString, 18);
  qryCadastro.AddField("TIPOID", db::ftString, 5);
  qryCadastro.AddField("DATAINI", db::ftDate).SetRequired(true);
  qryCadastro.AddField("DATAFIM", db::ftDate).SetRequired(true);
  qryCadastro.AddField("NOME", db::ftString, 60);
  qryCadastro.AddField("FUNCAO", db::ftString, 60);
  qryCadastro.AddField("CEP", db::ftString, 8);
  qryCadastro.AddField("ENDERECO", db::ftString, 70);
  qryCadastro.AddField("NUMERO", db::ftString, 10);
  qryCadastro.AddField("BAIRRO", db::ftString, 72);
  // COMPL is the only text field here declared without a size.
  qryCadastro.AddField("COMPL", db::ftString);
  qryCadastro.AddField("CIDADE", db::ftString, 30);
}

}  // namespace qxb
