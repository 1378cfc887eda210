// The shared shape of the lookup tables of a code and a name (banks, countries, kinship degrees,
// race/colour classes, education levels, languages): each service names its SQL, the code's
// type and the name's size, and the catalogue base does the rest.
#ifndef QXB_API_SERVICES_CODE_NAME_LOOKUP_H
#define QXB_API_SERVICES_CODE_NAME_LOOKUP_H

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb {

// The list (qryPesquisa) and the record (qryCadastro) read CODIGO, the key, and NOME; the count
// (qryRecordCount) counts the list's rows. One request thread, like every service.
class CodeNameLookup : public TServiceBaseCadastro {
 protected:
  struct Table {
    const char* select;            // the list's SQL, and the record's unless `record` is given
    const char* count;             // the list's row count as "COUNT"
    db::FieldType code_type;       // CODIGO
    int code_size = 0;             // 0 for a type without a size
    int name_size;                 // NOME, text
    const char* record = nullptr;  // the record's SQL when it reads more columns than the list
  };

  explicit CodeNameLookup(const Table& ATable);
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_CODE_NAME_LOOKUP_H
