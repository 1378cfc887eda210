/*
 * Configures the country lookup over QXBPAISES, with integer codes, names of up to 60 characters
 * and a matching count query.
 */
#include "api/services/Services.Pais.h"

namespace qxb {

TServicePais::TServicePais()
    : CodeNameLookup({.select = "select P.CODIGO, P.NOME\n"
                                "from QXBPAISES P",
                      .count = "select cast(count(P.CODIGO) as bigint) as \"COUNT\"\n"
                               "from QXBPAISES P",
                      .code_type = db::ftInteger,
                      .name_size = 60}) {}

}  // namespace qxb
