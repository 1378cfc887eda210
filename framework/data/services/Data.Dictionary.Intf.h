// The data dictionary of the workflow database: captions of tables and columns, enumeration
// names, stored search filters and the required-column rules of the services' tables.
#ifndef QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_INTF_H
#define QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_INTF_H

#include <memory>
#include <string>

#include "platform/db/query.h"

namespace qxb {

// Each call runs one query with its arguments bound as parameters. Names compared through the
// database's lower() lower only the stored name: the argument is used as given. Database errors
// (unreachable database, missing table) pass to the caller as db::DbError.
//
// The calls that answer a dataset hand over an open query with every row fetched; the caller owns
// it and must keep the dictionary alive while reading it.
//
// Thread-safety: an object holds a connection of its own and belongs to one thread at a time.
class IDataDictionary {
 public:
  virtual ~IDataDictionary() = default;

  // id_tbl of the table whose lower-cased name equals `ATableName`; 0 when there is none.
  virtual int GetTableId(const std::string& ATableName) = 0;
  // The last three characters of the name of any one attribute of the table; "" when none.
  virtual std::string GetColumnSuffix(int ATableId) = 0;
  // The caption of the table (lower-cased name match); "" when there is none.
  virtual std::string GetTableDescription(const std::string& ATableName) = 0;
  // id_atr of the attribute of that table (both names exact); 0 when there is none.
  virtual int GetAttributeId(const std::string& AAttributeName, const std::string& ATableName) = 0;
  // The required-column rules of the table (exact name): mensagem_aob, id_atr_aob, nome_atr,
  // descricao_tbl, permite_zero_aob; positioned on the last row.
  virtual std::unique_ptr<db::Query> GetRequiredAttributes(const std::string& ATableName) = 0;
  // True when the table (lower-cased name match) is marked "S" as needing one record at least.
  virtual bool IsRegistrationRequired(const std::string& ATableName) = 0;
  // The conditions ("flags") of the rules of attribute `AAttributeId`: every column of
  // doc_atributo_obrigatorio_flag and nome_atr of the attribute each one tests.
  virtual std::unique_ptr<db::Query> GetRequiredAttributeFlags(int AAttributeId) = 0;
  // The caption of the attribute of that table (both exact); the attribute's name when it has
  // none or a blank one.
  virtual std::string GetAttributeCaption(const std::string& ATableName,
                                          const std::string& AAttributeName) = 0;
  // The caption of the first attribute of that name in any table; its name when none or blank.
  virtual std::string GetAttributeCaption(const std::string& AAttributeName) = 0;
  // The enumeration name of the attribute; "" when none.
  virtual std::string GetAttributeEnumName(const std::string& AAttributeName) = 0;
  // The SQL condition of a stored filter; "" when there is none, without a query for a blank id.
  virtual std::string GetFilterSQL(const std::string& AFilterId) = 0;
  // The name of the attribute a stored filter belongs to; "" when none.
  virtual std::string GetFilterAttributeName(const std::string& AFilterId) = 0;
  // The trimmed description of a stored filter; "" when none.
  virtual std::string GetFilterDescription(const std::string& AFilterId) = 0;
  // The attributes of the table: id_atr, id_tbl_atr, nome_atr, descricao_atr,
  // metodo_pesquisa_atr, mascara_atr, tipo_atr, nome_enum_atr, visivel_alteracao_lote_atr,
  // qtd_zero_esquerda_atr.
  virtual std::unique_ptr<db::Query> GetTableAttributes(int ATableId) = 0;
};

using IDataDictionaryPtr = std::shared_ptr<IDataDictionary>;

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_INTF_H
