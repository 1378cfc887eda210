// The SQL builder of the query language: turns one filter or one ordering entry at a time into
// SQL on a query. A condition goes into the query's raw macro "filters" when it declares one,
// else onto the end of its SQL; an ordering entry into the macro "sort" or onto the end. Values
// are always bound as typed parameters named after the filter's made name; only the column
// reference (checked by the query-key handler) and data-dictionary SQL become SQL text.
//
// Thread-safety: a builder, its query and its dictionary belong to one request thread.
#ifndef QXB_FRAMEWORK_PARAMS_REQUEST_PARAMS_SQL_H
#define QXB_FRAMEWORK_PARAMS_REQUEST_PARAMS_SQL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/params/ExpressionLanguage.Types.h"
#include "platform/db/query.h"

namespace qxb {

// What the builder reads from the data dictionary: captions for the filter description and the
// stored filters of the "commands" key. Each call may query the workflow database and throws its
// errors unchanged.
class FilterDictionary {
 public:
  virtual ~FilterDictionary() = default;
  // The caption of a column; the name itself when the dictionary has none.
  virtual std::string GetAttributeCaption(const std::string& attribute_name) = 0;
  // The SQL piece of a stored filter ("?" marks the operator's place); empty for an unknown id.
  virtual std::string GetFilterSQL(const std::string& filter_id) = 0;
  // The column that a stored filter tests (it decides its parameters' type); empty when unknown.
  virtual std::string GetFilterAttributeName(const std::string& filter_id) = 0;
  // The stored filter's description, trimmed; empty when unknown.
  virtual std::string GetFilterDescription(const std::string& filter_id) = 0;
};

// Makes the dictionary the first time the builder needs one (it opens its own connection).
using FilterDictionaryMaker = std::function<std::shared_ptr<FilterDictionary>()>;

struct TFilter {
  // "fields": the column reference to test. "commands": the stored filter's SQL piece.
  std::string FieldName;
  // The stored filter's id for "commands"; blank for "fields". Non-blank selects the command
  // forms of the conditions.
  std::string FieldId;
  // The made name; the filter's parameters are named after it.
  std::string MacroField;
  // The macro that receives the condition; blank: the condition goes onto the SQL text.
  std::string MacroSQL;
  TCondicaoFiltro Condition = TCondicaoFiltro::IGUAL;
  // The values in request order.
  std::vector<std::string> Filters;

  void SetMacroSQL(std::string value) { MacroSQL = std::move(value); }
};

struct TOrdenation {
  std::string FieldName;   // the column reference to order by
  std::string MacroField;  // a made name (the ordering does not use it)
  std::string Ordenation;  // "asc", "desc" or empty
};

class TSQLHandler {
 public:
  // Counter 0, description and type-lookup switches off; the query is not owned.
  explicit TSQLHandler(db::Query* query = nullptr, FilterDictionaryMaker dictionary = nullptr);

  TSQLHandler& SetQuery(db::Query* value);
  TSQLHandler& SetGenerateFilterDescription(bool value);
  TSQLHandler& SetFindDataType(bool value);
  // Kept for the callers that set it; values are bound as parameters whatever it says.
  bool InjectSQL() const { return FInjectSQL; }
  void SetInjectSQL(bool value) { FInjectSQL = value; }

  // The part of `value` after its first "." (the whole when there is none), "_" and the counter,
  // which then advances: "T.NOME" gives "NOME_0" on a new builder.
  std::string GetMacroName(const std::string& value);
  // The SQL piece of a stored filter; empty for a blank or unknown id (a blank id queries
  // nothing).
  std::string GetSQLCommand(const std::string& filter_id);

  // Writes the filter's condition into the query and binds its parameters. A filter with fewer
  // values than its operator reads (one for comparisons, patterns, month and year, two for the
  // between forms, one or more for the lists) changes nothing; "eq" without a value adds its
  // condition and binds nothing. Throws EConvertError for a value that does not read as the
  // column's type, std::runtime_error for catalogue failures ("[RequestParams] ..."), and the
  // data layer's DbError (a parameter the condition lacks); the query may then hold the
  // condition already.
  void AddFilter(TFilter filter);
  // Adds the entry to the query's ordering (the macro "sort", else the SQL text).
  void AddOrdenation(const TOrdenation& ordenation);
  // The descriptions of every filter applied since creation, joined by ", ".
  const std::string& GetFilterDescription() const { return FFilterDescription; }

 private:
  FilterDictionary& dictionary();
  db::Query& query();
  std::string condition_of(const TFilter& filter) const;
  void place(const TFilter& filter, const std::string& condition);
  void bind(const TFilter& filter);
  db::FieldType type_of(const std::string& column);
  db::FieldType catalogue_type(const std::string& column);
  void describe(const TFilter& filter);

  FilterDictionaryMaker FDictionaryMaker;
  std::shared_ptr<FilterDictionary> FDataDictionary;
  int FMacroCount = 0;
  std::string FFilterDescription;
  db::Query* FQuery;
  bool FGenerateFilterDescription = false;
  bool FFindDataType = false;
  bool FInjectSQL = false;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_PARAMS_REQUEST_PARAMS_SQL_H
