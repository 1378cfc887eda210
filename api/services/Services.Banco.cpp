#include "api/services/Services.Banco.h"

namespace qxb {

// The list answers each bank once, however many agreements it has; the count does the same.
TServiceBanco::TServiceBanco()
    : CodeNameLookup({.select = "select distinct B.CODIGO, B.NOME\n"
                                "from BANCOS B\n"
                                "left join CONVENIOS C on B.CODIGO = C.BANCO",
                      .count = "select cast(count(distinct B.CODIGO) as bigint) as \"COUNT\"\n"
                               "from BANCOS B\n"
                               "left join CONVENIOS C on B.CODIGO = C.BANCO",
                      .code_type = db::ftFixedChar,
                      .code_size = 3,
                      .name_size = 60}) {}

}  // namespace qxb
