/*
 * Configures the curriculum language lookup over QXBCURRICULO_LINGUAS, with integer codes, names
 * of up to 60 characters and a matching count query.
 */
#include "api/services/Services.Idioma.h"

namespace qxb {

TServiceIdioma::TServiceIdioma()
    : CodeNameLookup({.select = "select L.CODIGO, L.NOME\n"
                                "from QXBCURRICULO_LINGUAS L",
                      .count = "select cast(count(L.CODIGO) as bigint) as \"COUNT\"\n"
                               "from QXBCURRICULO_LINGUAS L",
                      .code_type = db::ftInteger,
                      .name_size = 60}) {}

}  // namespace qxb
