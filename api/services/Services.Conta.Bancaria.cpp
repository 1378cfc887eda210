/*
 * Serves one worker bank account through a single record query over the accounts, joined to the
 * bank names. GetById narrows that query with the composed-key expression and reopens it.
 */
#include "api/services/Services.Conta.Bancaria.h"

#include "api/services/read_helpers.h"

namespace qxb {

using services::declare_fields;

// Columns are concatenated with no separator. For example, company "01", registration "123", bank
// "001" and items 1, 2, 0, 3 compare as "011230011203".
const char* const TServiceContaBancaria::kChaveConta =
    "C.EMPRESA || C.REGISTRO || C.BANCO || C.ITEMAGENCIA || C.ITEMCONTA || C.ITEMCONVENIO || "
    "C.ITEM";

TServiceContaBancaria::TServiceContaBancaria() : qryCadastro(DeclareQuery("qryCadastro")) {
  qryCadastro.SQL().SetText(
      "select C.ITEMAGENCIA, C.ITEMCONTA, C.ITEMCONVENIO, C.ITEM, C.BANCO, C.CONTA, C.DVCONTA,\n"
      "  C.AGENCIA, C.DVAGENCIA, B.NOME\n"
      "from CONTASTRABALHADOR C\n"
      "left join BANCOS B on B.CODIGO = C.BANCO");
  declare_fields(qryCadastro, {{"ITEMAGENCIA", db::ftSmallint},
                               {"ITEMCONTA", db::ftSmallint},
                               {"ITEMCONVENIO", db::ftSmallint},
                               {"ITEM", db::ftSmallint},
                               {"BANCO", db::ftFixedChar, 3},
                               {"CONTA", db::ftString, 12},
                               {"DVCONTA", db::ftString, 2},
                               {"AGENCIA", db::ftString, 6},
                               {"DVAGENCIA", db::ftString, 2},
                               {"NOME", db::ftString, 60}});
  // The bank name comes from the joined BANCOS table, so it is marked read-only and never written
  // back to the account.
  qryCadastro.FieldByName("NOME").SetReadOnly(true);
}

db::Query& TServiceContaBancaria::GetById(const std::string& ACodigo) {
  // The query is closed before its SQL and parameter change, so the new filter takes effect on
  // Open.
  qryCadastro.Close();
  qryCadastro.SQL().Add(std::string("where ") + kChaveConta + " = :ID");
  qryCadastro.ParamByName("ID").SetValue(ACodigo);
  qryCadastro.Open();
  return qryCadastro;
}

}  // namespace qxb
