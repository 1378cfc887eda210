/*
 * Builds a code-and-name lookup's three queries from one Table description; the list and the
 * record share the CODIGO key and NOME fields.
 */
#include "api/services/code_name_lookup.h"

namespace qxb {
namespace {

void add_code_and_name(db::Query& AQuery, db::FieldType ACodeType, int ACodeSize, int ANameSize) {
  AQuery.AddField("CODIGO", ACodeType, ACodeSize)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey)
      .SetRequired(true);
  AQuery.AddField("NOME", db::ftString, ANameSize);
}

}  // namespace

CodeNameLookup::CodeNameLookup(const Table& ATable) {
  qryPesquisa.SQL().SetText(ATable.select);
  add_code_and_name(qryPesquisa, ATable.code_type, ATable.code_size, ATable.name_size);
  qryRecordCount.SQL().SetText(ATable.count);
  // Without a record statement, the record reads the list's SQL.
  qryCadastro.SQL().SetText(ATable.record ? ATable.record : ATable.select);
  add_code_and_name(qryCadastro, ATable.code_type, ATable.code_size, ATable.name_size);
}

}  // namespace qxb
