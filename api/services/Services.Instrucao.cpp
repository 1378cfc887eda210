#include "api/services/Services.Instrucao.h"

namespace qxb {

// The record carries the level's codes in the other registers beside the list's two columns.
TServiceInstrucao::TServiceInstrucao()
    : CodeNameLookup({.select = "select A.CODIGO, A.NOME\n"
                                "from INSTRUCAO A",
                      .count = "select cast(count(A.CODIGO) as bigint) as \"COUNT\"\n"
                               "from INSTRUCAO A",
                      .code_type = db::ftFixedChar,
                      .code_size = 2,
                      .name_size = 150,
                      .record = "select A.CODIGO, A.NOME, A.RAIS, A.CODIGO_AUDESP\n"
                                "from INSTRUCAO A"}) {
  qryCadastro.AddField("RAIS", db::ftFixedChar, 2).SetRequired(true);
  qryCadastro.AddField("CODIGO_AUDESP", db::ftInteger);
}

}  // namespace qxb
