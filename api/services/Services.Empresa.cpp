#include "api/services/Services.Empresa.h"

#include "api/services/read_helpers.h"

namespace qxb {

using services::declare_fields;

// Holds one query over the company table, with its address, registration number and logo blob.
// GetById restricts it to one company code.
TServiceEmpresa::TServiceEmpresa() : qryEmpresa(DeclareQuery("qryEmpresa")) {
  qryEmpresa.SQL().SetText(
      "select E.NOME, E.ENDERECO, E.NUMERO, E.COMPL, E.BAIRRO, E.CIDADE, E.UF, E.CEP,\n"
      "  E.IDENTIFICADOR, E.FOTO\n"
      "from EMPRESA E");
  declare_fields(qryEmpresa, {{"NOME", db::ftString, 60},
                              {"ENDERECO", db::ftString, 70},
                              {"NUMERO", db::ftString, 10},
                              {"COMPL", db::ftString},
                              {"BAIRRO", db::ftString, 72},
                              {"CIDADE", db::ftString, 30},
                              {"UF", db::ftString, 2},
                              {"CEP", db::ftString, 8},
                              {"IDENTIFICADOR", db::ftString, 18},
                              {"FOTO", db::ftBlob}});
}

db::Query& TServiceEmpresa::GetById(const std::string& ACodigo) {
  // The query is closed before the filter is appended and the code is bound, so Open runs the
  // narrowed SQL.
  qryEmpresa.Close();
  qryEmpresa.SQL().Add("where E.CODIGO = :CODIGO");
  qryEmpresa.ParamByName("CODIGO").SetValue(ACodigo);
  qryEmpresa.Open();
  return qryEmpresa;
}

}  // namespace qxb
