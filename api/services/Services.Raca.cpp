/*
 * Configures the code-and-name lookup over RACACOR, with a one-character fixed code, names of up
 * to 60 characters and a count cast to bigint.
 */
#include "api/services/Services.Raca.h"

namespace qxb {

TServiceRaca::TServiceRaca()
    : CodeNameLookup({.select = "select R.CODIGO, R.NOME\n"
                                "from RACACOR R",
                      .count = "select cast(count(R.CODIGO) as bigint) as \"COUNT\"\n"
                               "from RACACOR R",
                      .code_type = db::ftFixedChar,
                      .code_size = 1,
                      .name_size = 60}) {}

}  // namespace qxb
