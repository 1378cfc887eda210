/*
 * Turns request filters and orderings into SQL on one database query. Each filter becomes a
 * condition, which is placed in a macro or added to the statement text; its values are bound as
 * typed parameters, and a readable Portuguese description can be added to a running text.
 * TSQLHandler holds the target query and builds its filter dictionary lazily from a factory.
 * Column types come from the query's own fields, or else from the Firebird catalogue. The
 * condition text and the binding step both build parameter names from the filter's MacroField, so
 * the two must agree.
 */
#include "framework/params/Request.Params.SQL.h"

#include <cctype>
#include <climits>
#include <stdexcept>

#include "framework/data/DataSet.Factory.h"
#include "framework/data/Utils.DataSetUtils.h"
#include "framework/params/param_values.h"
#include "framework/utils/text_utils.h"
#include "platform/db/manager.h"
#include "platform/rtl/format_settings.h"

namespace qxb {

namespace {

using C = TCondicaoFiltro;

// Column names that look like dates or times: their type comes from the catalogue even when the
// caller did not ask for the lookup, since a date value sent as text would not compare right.
constexpr const char* kDateLikeNames[] = {
    "data",           "dt",       "dta", "venci_lan", "vigenciai_atd", "vigenciaf_atd",
    "referencia_lan", "timestamp"};

// Distinct type names of a column over every table (views excluded): one row is its type, more
// rows mean the name has different types in different tables.
constexpr const char* kCatalogueSQL = R"(select distinct
  case
    when rf.rdb$field_source = 'INTER' then 'ftInteger'
    when rf.rdb$field_source = 'NRO' then 'ftCurrency'
    when substring(rf.rdb$field_source from 1 for 2) in ('VC', 'CH') then 'ftString'
    when substring(rf.rdb$field_source from 1 for 4) = 'MEMO' then 'ftWideMemo'
    when rf.rdb$field_source = 'SINT' then 'ftSmallInt'
    when rf.rdb$field_source = 'BINT' then 'ftLargeInt'
    when rf.rdb$field_source in ('DATAHORA', 'DATAHORAINCLUSAO', 'DTA_INC') then 'ftDateTime'
    when rf.rdb$field_source = 'DATA' then 'ftDate'
    when rf.rdb$field_source = 'HORA' then 'ftTime'
    when f.rdb$field_type = 7 then
      case f.rdb$field_sub_type when 0 then 'ftSmallInt' when 1 then 'ftCurrency'
        when 2 then 'ftCurrency' end
    when f.rdb$field_type = 8 then
      case f.rdb$field_sub_type when 0 then 'ftInteger' when 1 then 'ftCurrency'
        when 2 then 'ftCurrency' end
    when f.rdb$field_type = 16 then
      case f.rdb$field_sub_type when 0 then 'ftLargeInt' when 1 then 'ftCurrency'
        when 2 then 'ftCurrency' end
    when f.rdb$field_type in (10, 27) then 'ftCurrency'
    when f.rdb$field_type = 12 then 'ftDate'
    when f.rdb$field_type = 13 then 'ftTime'
    when f.rdb$field_type = 35 then 'ftDateTime'
    else 'ftString'
  end as DATA_TYPE
from rdb$relation_fields rf
join rdb$fields f on f.rdb$field_name = rf.rdb$field_source
where upper(rf.rdb$field_name) = :nome_coluna
  and rf.rdb$view_context is null)";

using text::iequals;
using text::lower;
using text::replace_all;
using text::trim;
using text::upper;

std::string after_first_dot(const std::string& name) {
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Returns a shared empty text for a missing position, so a description can name a value the filter
// does not carry without failing.
const std::string& value_at(const TFilter& filter, size_t i) {
  static const std::string kNone;
  return i < filter.Filters.size() ? filter.Filters[i] : kNone;
}

// IGUAL, NAO_NULO and NULO accept zero values, the two interval operators need two, and every
// other operator needs one; AddFilter drops a filter with fewer values, without error.
size_t values_needed(C condition) {
  switch (condition) {
    case C::IGUAL:
    case C::NAO_NULO:
    case C::NULO:
      return 0;
    case C::INTERVALO:
    case C::INTERVALO_NAO:
      return 2;
    default:
      return 1;
  }
}

bool is_list(C c) { return c == C::SEQUENCIA || c == C::SEQUENCIA_NAO; }
bool is_between(C c) { return c == C::INTERVALO || c == C::INTERVALO_NAO; }

std::string negation(C c) { return TCondicaoFiltroHelper::IsNegated(c) ? " not " : ""; }

// Names follow the binding loop in bind: MacroField "uf_2" with three values gives ":uf_2_0,
// :uf_2_1, :uf_2_2".
std::string parameter_list(const TFilter& filter) {
  std::string list;
  for (size_t i = 0; i < filter.Filters.size(); ++i)
    list += (i ? ", :" : ":") + filter.MacroField + "_" + std::to_string(i);
  return list;
}

// What follows the tested expression: the operator and its parameter references.
std::string operator_text(const TFilter& filter) {
  const std::string& m = filter.MacroField;
  const std::string n = negation(filter.Condition);
  // Names here must match bind: the plain name for comparisons and likes, the FIRST_VALUE_ and
  // SECOND_VALUE_ prefixes for intervals, and numbered suffixes for lists. For example,
  // CONTENHA_NAO with m "nome_0" gives "  not  like '%' || :nome_0 || '%'".
  switch (filter.Condition) {
    case C::IGUAL:
      return " = :" + m;
    case C::MAIOR:
      return " > :" + m;
    case C::MAIOR_IGUAL:
      return " >= :" + m;
    case C::MENOR:
      return " < :" + m;
    case C::MENOR_IGUAL:
      return " <= :" + m;
    case C::DIFERENTE:
      return " <> :" + m;
    case C::INTERVALO:
    case C::INTERVALO_NAO:
      return " " + n + " between :FIRST_VALUE_" + m + " and :SECOND_VALUE_" + m;
    case C::COMECE:
    case C::COMECE_NAO:
      return " " + n + " like :" + m + " || '%'";
    case C::CONTENHA:
    case C::CONTENHA_NAO:
      return " " + n + " like '%' || :" + m + " || '%'";
    case C::TERMINE:
    case C::TERMINE_NAO:
      return " " + n + " like '%' || :" + m;
    case C::NAO_NULO:
      return " is not null";
    case C::NULO:
      return " is null";
    case C::SEQUENCIA:
    case C::SEQUENCIA_NAO:
      return " " + n + " in (" + parameter_list(filter) + ") ";
    case C::MES_IGUAL:
    // condition_of builds month and year conditions whole, so no operator text is made for them.
    case C::ANO_IGUAL:
      break;
  }
  return "";
}

// Tries every type from ftUnknown through ftBoolean, comparing names without regard to case; a
// name that matches none gives ftString.
db::FieldType field_type_named(const std::string& name) {
  for (int t = db::ftUnknown; t <= db::ftBoolean; ++t) {
    auto type = static_cast<db::FieldType>(t);
    if (iequals(db::field_type_name(type), name)) return type;
  }
  return db::ftString;
}

// Integer kinds are read with the bounds of their width (smallint -32768..32767), and ftTime keeps
// only the time part of a date-time. Any type not listed here, currency included, is bound as the
// raw text.
db::Value typed_value(db::FieldType type, const std::string& text) {
  switch (type) {
    case db::ftSmallint:
      return read_integer(text, -32768, 32767);
    case db::ftInteger:
      return read_integer(text, INT_MIN, INT_MAX);
    case db::ftLargeint:
      return read_integer(text, INT64_MIN, INT64_MAX);
    case db::ftFloat:
      return read_float(text);
    case db::ftDate:
      return read_date(text);
    case db::ftTime:
      return read_date_time(text).time;
    case db::ftDateTime:
    case db::ftTimeStamp:
      return read_date_time(text);
    default:
      return text;
  }
}

// The driver of a connection's definition; the data layer opens Firebird only, so a connection
// made from lines of its own, whose definition the registry does not hold, is Firebird.
std::string driver_of(const db::Connection& connection) {
  auto lines = db::ConnectionManager::Instance().Lines(connection.ConnectionDefName());
  if (!lines) return "FB";
  for (const auto& line : *lines) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && iequals(trim(line.substr(0, eq)), "DriverID"))
      return trim(line.substr(eq + 1));
  }
  // A registered definition with no DriverID line gives the empty name, which catalogue_type
  // refuses.
  return "";
}

std::string month_short_name(const std::string& number) {
  const auto& names = rtl::regional_settings().ShortMonthNames;
  // Only 1 to 12 become a regional short month name (3 gives the third entry); any other number is
  // returned as written.
  int64_t month = read_integer(number, INT64_MIN, INT64_MAX);
  return month >= 1 && month <= 12 ? names[static_cast<size_t>(month - 1)] : number;
}

}  // namespace

// The query may be null here; query() throws on first use if none has been set by then.
TSQLHandler::TSQLHandler(db::Query* query, FilterDictionaryMaker dictionary)
    : FDictionaryMaker(std::move(dictionary)), FQuery(query) {}

// The setters return the handler so calls can be chained; SetQuery sends later filters and
// orderings to another query.
TSQLHandler& TSQLHandler::SetQuery(db::Query* value) {
  FQuery = value;
  return *this;
}

TSQLHandler& TSQLHandler::SetGenerateFilterDescription(bool value) {
  FGenerateFilterDescription = value;
  return *this;
}

TSQLHandler& TSQLHandler::SetFindDataType(bool value) {
  FFindDataType = value;
  return *this;
}

// Takes the text between the first and second dot, or the whole value when it has no dot, and adds
// the running counter so each call gives a distinct name: "p.valor" gives "valor_0", then
// "valor_1" on the next call.
std::string TSQLHandler::GetMacroName(const std::string& value) {
  std::string base = value;
  size_t dot = value.find('.');
  if (dot != std::string::npos) base = value.substr(dot + 1, value.find('.', dot + 1) - dot - 1);
  return base + "_" + std::to_string(FMacroCount++);
}

std::string TSQLHandler::GetSQLCommand(const std::string& filter_id) {
  // A blank id gives the empty text without building the dictionary.
  if (trim(filter_id).empty()) return "";
  return dictionary().GetFilterSQL(filter_id);
}

FilterDictionary& TSQLHandler::dictionary() {
  // Built on first use and kept for the handler's life; a handler with no maker throws only when a
  // dictionary lookup is actually needed.
  if (!FDataDictionary) {
    if (!FDictionaryMaker) throw std::runtime_error("Data dictionary is not available");
    FDataDictionary = FDictionaryMaker();
  }
  return *FDataDictionary;
}

db::Query& TSQLHandler::query() {
  if (!FQuery) throw std::runtime_error("Query is not defined");
  return *FQuery;
}

// Order matters. The condition is placed first, then the values are bound (binding may query the
// catalogue for the column type), and the description comes last. With no macro named, a query
// that has a "filters" macro receives the condition there instead of at the statement's end.
void TSQLHandler::AddFilter(TFilter filter) {
  if (filter.Filters.size() < values_needed(filter.Condition)) return;
  if (filter.MacroSQL.empty() && query().FindMacro("filters")) filter.SetMacroSQL("filters");
  place(filter, condition_of(filter));
  bind(filter);
  if (FGenerateFilterDescription) describe(filter);
}

// Every returned text starts with " and", which place cuts off when the condition opens the WHERE.
std::string TSQLHandler::condition_of(const TFilter& filter) const {
  const std::string& m = filter.MacroField;
  const bool command = !filter.FieldId.empty();
  switch (filter.Condition) {
    case C::MES_IGUAL:
      return " and extract(month from " + filter.FieldName + ") = :" + m;
    case C::ANO_IGUAL:
      return " and extract(year from " + filter.FieldName + ") = :" + m;
    // Null tests on a plain column are written directly. On a stored command they fall through, so
    // " is null" or " is not null" takes the place of the command's "?".
    case C::NAO_NULO:
      if (!command) return " and " + filter.FieldName + " is not null ";
      break;
    case C::NULO:
      if (!command) return " and " + filter.FieldName + " is null ";
      break;
    default:
      break;
  }
  // The operator text is put in place of each "?" of a stored filter after it is made, so that a
  // "%" of the stored SQL is never read as a format.
  if (command) return " and " + replace_all(filter.FieldName, "?", operator_text(filter));
  // For example, FieldName "p.valor" with MAIOR and MacroField "valor_0" gives " and p.valor >
  // :valor_0".
  return " and " + filter.FieldName + operator_text(filter);
}

void TSQLHandler::place(const TFilter& filter, const std::string& condition) {
  db::Query& q = query();
  // When WhereAnd of the current statement is only "where", the statement has no WHERE yet, so
  // this condition must open it.
  const bool opens_where = trim(TDataSetUtils::WhereAnd(q.SQL().Text())) == "where";
  // Every condition begins with " and"; the first one of a statement opens its WHERE instead.
  const std::string opening = "where " + condition.substr(4);
  if (!filter.MacroSQL.empty()) {
    db::Macro& macro = q.MacroByName(filter.MacroSQL);
    // The macro gets the opening only while it is still blank; otherwise the condition is appended
    // after what the macro already holds.
    if (opens_where && trim(macro.raw).empty())
      macro.raw = opening;
    else
      macro.raw += condition;
  } else {
    q.SQL().Add(opens_where ? opening : condition);
  }
}

void TSQLHandler::bind(const TFilter& filter) {
  const C c = filter.Condition;
  // Null tests have nothing to bind, and neither does a filter with no values, such as an IGUAL
  // over a stored command.
  if (c == C::NAO_NULO || c == C::NULO || filter.Filters.empty()) return;
  db::Query& q = query();
  const std::string& m = filter.MacroField;
  // Month and year values are always bound as integers, whatever the column's type.
  if (c == C::MES_IGUAL || c == C::ANO_IGUAL) {
    q.ParamByName(m).SetValue(read_integer(filter.Filters[0], INT_MIN, INT_MAX));
    return;
  }
  // For a stored command, the type is read from the attribute the dictionary names for it, not
  // from its SQL text.
  const std::string column = filter.FieldId.empty()
                                 ? filter.FieldName
                                 : dictionary().GetFilterAttributeName(filter.FieldId);
  const db::FieldType type = type_of(column);
  // AddFilter has already required two values for an interval, so both indexes exist.
  if (is_between(c)) {
    q.ParamByName("FIRST_VALUE_" + m).SetValue(typed_value(type, filter.Filters[0]));
    q.ParamByName("SECOND_VALUE_" + m).SetValue(typed_value(type, filter.Filters[1]));
  } else if (is_list(c)) {
    for (size_t i = 0; i < filter.Filters.size(); ++i)
      q.ParamByName(m + "_" + std::to_string(i)).SetValue(typed_value(type, filter.Filters[i]));
  } else {
    q.ParamByName(m).SetValue(typed_value(type, filter.Filters[0]));
  }
}

db::FieldType TSQLHandler::type_of(const std::string& column) {
  db::Query& q = query();
  std::string name = column;
  // A qualified name loses the part before its first dot and is lower-cased: "P.DATA_EMISSAO" is
  // looked up as "data_emissao".
  if (name.find('.') != std::string::npos) name = lower(after_first_dot(name));
  if (const db::Field* field = q.FindField(name)) return field->DataType();
  const std::string lowered = lower(name);
  bool date_like = false;
  // The test is containment, not equality, so "dt_venda" and "valor_data" both count as date-like.
  for (const char* part : kDateLikeNames)
    date_like = date_like || lowered.find(part) != std::string::npos;
  // A date-like name goes to the catalogue even when FFindDataType is off; any other name is
  // treated as text when there is no connection or the flag is off.
  if (!date_like && (!q.GetConnection() || !FFindDataType)) return db::ftString;
  return catalogue_type(name);
}

db::FieldType TSQLHandler::catalogue_type(const std::string& column) {
  auto factory = TDataSetFactory::GetInstance(query().GetConnection());
  // Only the Firebird catalogue query exists, so any other driver name throws.
  const std::string driver = driver_of(*factory->Connection());
  if (!iequals(driver, "FB"))
    throw std::runtime_error("[RequestParams] No implementation to get field type for " + driver);
  db::Query& lookup = *factory->NewQuery(true);
  lookup.SQL().SetText(kCatalogueSQL);
  // Upper-cased to match the upper(rf.rdb$field_name) test of the catalogue query.
  lookup.ParamByName("nome_coluna").SetValue(upper(column));
  lookup.Open();
  // A name found in no table throws. A name with different types in different tables (more than
  // one distinct row) is treated as text, and so is a null type name from an unmatched subtype.
  if (lookup.IsEmpty())
    throw std::runtime_error("[RequestParams] No field was find in database with the name " +
                             column);
  if (lookup.RecordCount() > 1) return db::ftString;
  const db::Field& type = lookup.FieldByName("DATA_TYPE");
  return type.IsNull() ? db::ftString : field_type_named(trim(type.AsString()));
}

// With a "sort" macro, the ordering stays in that macro: the first call replaces its text with
// "order by", and later calls append after a comma, so ("nome","asc") then ("id","") give "order
// by nome asc, id". Without that macro, the whole statement is searched for "order by" and a new
// line is added.
void TSQLHandler::AddOrdenation(const TOrdenation& ordenation) {
  db::Query& q = query();
  if (db::Macro* sort = q.FindMacro("sort")) {
    if (lower(sort->raw).find("order by") != std::string::npos)
      sort->raw += ", " + ordenation.FieldName;
    else
      sort->raw = "order by " + ordenation.FieldName;
    if (!ordenation.Ordenation.empty()) sort->raw += " " + ordenation.Ordenation;
    return;
  }
  const bool ordered = lower(q.SQL().Text()).find("order by") != std::string::npos;
  q.SQL().Add((ordered ? ", " : "order by ") + ordenation.FieldName);
  if (!ordenation.Ordenation.empty()) q.SQL().Add(" " + ordenation.Ordenation);
}

void TSQLHandler::describe(const TFilter& filter) {
  const C c = filter.Condition;
  const bool command = !filter.FieldId.empty();
  // For a command, the caption is the stored filter's trimmed description; otherwise it is the
  // attribute caption of the name after its first dot.
  const std::string k = command
                            ? trim(dictionary().GetFilterDescription(filter.FieldId))
                            : dictionary().GetAttributeCaption(after_first_dot(filter.FieldName));
  // With d empty, the joins below leave a double space, as in "Nome que  contenha ana".
  const std::string d = TCondicaoFiltroHelper::IsNegated(c) ? "no " : "";
  const std::string& v0 = value_at(filter, 0);
  std::string text;
  switch (c) {
    case C::IGUAL:
      // For a stored command, IGUAL shows the description alone, without values.
      text = command ? k : k + " igual a " + v0;
      break;
    case C::MAIOR:
      text = k + " seja maior que " + v0;
      break;
    case C::MAIOR_IGUAL:
      text = k + " maior ou igual a " + v0;
      break;
    case C::MENOR:
      text = k + " menor que " + v0;
      break;
    case C::MENOR_IGUAL:
      text = k + " menor ou igual a " + v0;
      break;
    case C::DIFERENTE:
      text = k + " diferente de " + v0;
      break;
    case C::INTERVALO:
    case C::INTERVALO_NAO:
      text = k + " " + (c == C::INTERVALO ? "" : "no esteja") + " entre " + v0 + "  " +
             value_at(filter, 1);
      break;
    case C::COMECE:
    case C::COMECE_NAO:
      text = k + " que " + d + " comece com " + v0;
      break;
    case C::CONTENHA:
    case C::CONTENHA_NAO:
      text = k + " que " + d + " contenha " + v0;
      break;
    case C::TERMINE:
    case C::TERMINE_NAO:
      text = k + " que " + d + "termine com " + v0;
      break;
    case C::NAO_NULO:
    case C::NULO:
      text = k + " " + d + "nulo";
      break;
    case C::SEQUENCIA:
    case C::SEQUENCIA_NAO: {
      std::string values;
      for (size_t i = 0; i < filter.Filters.size(); ++i)
        values += (i ? ", " : "") + filter.Filters[i];
      text = k + " " + d + "seja (" + values + ")";
      break;
    }
    case C::MES_IGUAL:
      text = "Ms da data de " + k + " igual a " + month_short_name(v0);
      break;
    case C::ANO_IGUAL:
      text = "Ano da data de " + k + " igual a " + v0;
      break;
  }
  // Descriptions of successive filters build up in one text, separated by ", ".
  if (!FFilterDescription.empty()) FFilterDescription += ", ";
  FFilterDescription += text;
}

}  // namespace qxb
