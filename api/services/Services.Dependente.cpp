/*
 * Declares the record query of a worker's dependants. Each row is joined with the kinship-type
 * table for its description. GetDependente filters that query by company, registration and item
 * and reopens it. The query and its fields come from the record-service base; this class only sets
 * their SQL and layout.
 */
#include "api/services/Services.Dependente.h"

#include "api/services/read_helpers.h"

namespace qxb {

using services::declare_fields;

TServiceDependente::TServiceDependente() {
  // The left join keeps a dependant whose PARENTESCO code has no row in QXBREV_TIPODEPEN; its
  // DESCRICAO_PARENTESCO then reads null.
  qryCadastro.SQL().SetText(
      "select D.ITEM, D.NOME, D.DTNASC, D.SEXO, D.LOCALNASC, D.PARENTESCO, D.DEFICIENTE,\n"
      "  D.UNIVERSITARIO, D.NOMECARTORIO, D.DTENTREGA, D.NUMLIVRO, D.NUMREGISTRO, D.NUMFOLHA,\n"
      "  D.IRRF, D.SALFAMILIA, D.CEP, D.ENDERECO, D.NUMERO, D.COMPL, D.BAIRRO, D.CIDADE, D.UF,\n"
      "  D.TELEFONE, D.EMAIL, D.CPF, D.RG, D.ORGAOESPUF, D.NOMEMAE, D.MATRICULA, D.DTDOCUMENTO,\n"
      "  P.NOME as DESCRICAO_PARENTESCO, D.LOCALNASCUF\n"
      "from DEPENDENTES D\n"
      "left join QXBREV_TIPODEPEN P on P.CODIGO = D.PARENTESCO");
  // The declared types and sizes fix the field layout before the query is first opened. COMPL is
  // the only text field declared without a size.
  declare_fields(qryCadastro, {{"ITEM", db::ftSmallint},
                               {"NOME", db::ftString, 120},
                               {"DTNASC", db::ftDate},
                               {"SEXO", db::ftFixedChar, 1},
                               {"LOCALNASC", db::ftString, 30},
                               {"PARENTESCO", db::ftFixedChar, 2},
                               {"DEFICIENTE", db::ftString, 1},
                               {"UNIVERSITARIO", db::ftString, 1},
                               {"NOMECARTORIO", db::ftString, 120},
                               {"DTENTREGA", db::ftDate},
                               {"NUMLIVRO", db::ftString, 10},
                               {"NUMREGISTRO", db::ftString, 10},
                               {"NUMFOLHA", db::ftString, 10},
                               {"IRRF", db::ftString, 1},
                               {"SALFAMILIA", db::ftString, 1},
                               {"CEP", db::ftString, 8},
                               {"ENDERECO", db::ftString, 70},
                               {"NUMERO", db::ftString, 10},
                               {"COMPL", db::ftString},
                               {"BAIRRO", db::ftString, 72},
                               {"CIDADE", db::ftString, 30},
                               {"UF", db::ftString, 2},
                               {"TELEFONE", db::ftString, 13},
                               {"EMAIL", db::ftString, 60},
                               {"CPF", db::ftString, 11},
                               {"RG", db::ftString, 15},
                               {"ORGAOESPUF", db::ftString, 10},
                               {"NOMEMAE", db::ftString, 120},
                               {"MATRICULA", db::ftString, 32},
                               {"DTDOCUMENTO", db::ftDate},
                               {"DESCRICAO_PARENTESCO", db::ftString, 70},
                               {"LOCALNASCUF", db::ftString, 2}});
  // The kinship description belongs to the joined table, so it is read-only and is not written
  // back to DEPENDENTES.
  qryCadastro.FieldByName("DESCRICAO_PARENTESCO").SetReadOnly(true);
}

db::Query& TServiceDependente::GetDependente(const std::string& AEmpresa,
                                             const std::string& ARegistro,
                                             const std::string& AItem) {
  // The query is closed first, so the appended filter and the three parameters apply on the next
  // Open.
  qryCadastro.Close();
  // All three key parts come as text and are bound to their parameters below. A contract with no
  // such item yields an open query with no current row.
  qryCadastro.SQL().Add(
      "where D.EMPRESA = :EMPRESA and D.REGISTRO = :REGISTRO and D.ITEM = :ITEM ");
  qryCadastro.ParamByName("EMPRESA").SetValue(AEmpresa);
  qryCadastro.ParamByName("REGISTRO").SetValue(ARegistro);
  qryCadastro.ParamByName("ITEM").SetValue(AItem);
  qryCadastro.Open();
  return qryCadastro;
}

}  // namespace qxb
