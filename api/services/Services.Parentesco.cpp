/*
 * Configures a code-and-name lookup over QXBREV_TIPODEPEN whose codes are strings of up to 2
 * characters and names up to 70, with a count cast to bigint as COUNT.
 */
#include "api/services/Services.Parentesco.h"

namespace qxb {

TServiceParentesco::TServiceParentesco()
    : CodeNameLookup({.select = "select P.CODIGO, P.NOME\n"
                                "from QXBREV_TIPODEPEN P",
                      .count = "select cast(count(P.CODIGO) as bigint) as \"COUNT\"\n"
                               "from QXBREV_TIPODEPEN P",
                      .code_type = db::ftString,
                      .code_size = 2,
                      .name_size = 70}) {}

}  // namespace qxb
