/*
 * Gathers helpers shared by services. The SQL text helpers rest on RemoverSubSelect: stripping
 * sub-selects lets WhereAnd, GetEmptySQL and GetTableNameByQuery look only at the outer statement.
 * The ExecutarArrayDML overloads build on the one that takes AErrorHelp. FormatLogValue renders
 * values for the change log with the regional settings. The master/detail routines recurse through
 * Details(), each handling a dataset before or after its details as its effect needs.
 */
#include "framework/data/Utils.DataSetUtils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/utils/text_utils.h"
#include "platform/rtl/format_settings.h"

namespace qxb {

namespace {

using text::lower;
using text::replace_all;

// Compares the six characters after the bracket with "select" in any case. RemoverSubSelect has
// already dropped the blanks after "(", so "( select" matches too. Near the end of the text,
// substr answers fewer characters and the test fails.
bool opens_sub_select(const std::string& text, size_t pos) {
  return lower(text.substr(pos + 1, 6)) == "select";
}

// Pads to at least two digits, so 7 gives "07".
std::string two_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Writes day, month, then year. Day 5 and month 3 with separator '/' give "05/03/" followed by the
// year.
std::string format_log_date(const db::Date& d) {
  const char sep = rtl::regional_settings().DateSeparator;
  return two_digits(d.day) + sep + two_digits(d.month) + sep + std::to_string(d.year);
}

std::string format_log_time(const db::Time& t) {
  const char sep = rtl::regional_settings().TimeSeparator;
  return two_digits(t.hour) + sep + two_digits(t.minute) + sep + two_digits(t.second);
}

// ",0.00": two decimals rounded half away from zero, thousands grouped.
std::string format_log_number(const db::Value& value) {
  const rtl::FormatSettings& fs = rtl::regional_settings();
  int64_t cents;
  if (value.kind() == db::Value::Kind::Float) {
    // A float is scaled to cents and rounded half away from zero. Any other kind is read as a
    // decimal with scale 2, whose unscaled value is already in cents.
    cents = static_cast<int64_t>(std::llround(value.as_double() * 100.0));
  } else {
    cents = value.as_decimal(2).unscaled;
  }
  const bool negative = cents < 0;
  // The negation is done in unsigned arithmetic, so even the most negative cents value has a
  // magnitude.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : cents;
  std::string whole = std::to_string(magnitude / 100);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A separator goes before digit i when the digits left form a multiple of three. With '.' and
    // ',' as separators, cents -123456789 give "-1.234.567,89".
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += fs.ThousandSeparator;
    grouped += whole[i];
  }
  return (negative ? "-" : "") + grouped + fs.DecimalSeparator + two_digits(magnitude % 100);
}

// The first table named after a FROM keyword of `text`.
std::string first_from_table(const std::string& text) {
  const std::string low = lower(text);
  size_t pos = 0;
  while ((pos = low.find("from", pos)) != std::string::npos) {
    // "from" counts only as a whole word: it must be at the start or after whitespace, and be
    // followed by whitespace. "fromx" and "xfrom" are skipped.
    const bool starts = pos == 0 || std::isspace(static_cast<unsigned char>(low[pos - 1]));
    const size_t after = pos + 4;
    if (starts && after < low.size() && std::isspace(static_cast<unsigned char>(low[after]))) {
      size_t begin = low.find_first_not_of(" \t\r\n", after);
      if (begin == std::string::npos) return "";
      // The name ends at whitespace or a comma and is cut from text rather than low, so its letter
      // case is kept.
      size_t end = text.find_first_of(" \t\r\n,", begin);
      std::string name = text.substr(begin, end == std::string::npos ? end : end - begin);
      while (!name.empty() && (name.back() == ';' || name.back() == ')')) name.pop_back();
      return name;
    }
    pos = after;
  }
  return "";
}

}  // namespace

std::string TDataSetUtils::WhereAnd(const std::string& ACommandText) {
  // Searching after sub-selects are removed keeps a "where" inside "(select ... where ...)" from
  // counting for the outer statement.
  return lower(RemoverSubSelect(ACommandText)).find("where") != std::string::npos ? " and "
                                                                                  : " where ";
}

std::string TDataSetUtils::RemoverSubSelect(const std::string& ACommandText) {
  // Line breaks become blanks first: our SQL lines are joined by line feeds, and a sub-select
  // whose "select" opens the next line must still be seen as one.
  std::string text = replace_all(ACommandText, "\r\n", " ");
  text = replace_all(replace_all(text, "\r", " "), "\n", " ");
  // Runs of blanks shrink to one (dropping them in pairs would glue "from  T" into "fromT"),
  // and a blank after "(" goes.
  std::string squeezed;
  for (char c : text) {
    if (c == ' ' && !squeezed.empty() && (squeezed.back() == '(' || squeezed.back() == ' ')) {
      continue;
    }
    squeezed += c;
  }
  std::string result;
  int depth = 0;
  // depth counts open brackets inside a sub-select. The "(" that opens one raises depth and is
  // dropped. Inner brackets raise and lower depth, and characters are kept only at depth 0. "a in
  // (select max(x) from t) and b" gives "a in  and b".
  for (size_t i = 0; i < squeezed.size(); ++i) {
    const char c = squeezed[i];
    if (c == '(' && opens_sub_select(squeezed, i)) {
      ++depth;
      continue;
    }
    if (c == '(' && depth > 0) ++depth;
    if (c == ')' && depth > 0) {
      --depth;
      continue;
    }
    if (depth == 0) result += c;
  }
  return result;
}

std::string TDataSetUtils::GetEmptySQL(db::Query& ADataSet) {
  std::string condition;
  for (const auto& field : ADataSet.Fields()) {
    const bool key = (field->ProviderFlags() & db::pfInKey) != 0;
    // Key fields with a blank origin are skipped, because the origin is written into the condition
    // as the column.
    if (!key || field->Origin().find_first_not_of(' ') == std::string::npos) continue;
    if (!condition.empty()) condition += " and ";
    condition += field->Origin() + " is null";
  }
  // This condition never holds, so with no usable key the query still answers no rows.
  if (condition.empty()) condition = "1 <> 1";
  // A key origin "id" over "select * from t" gives " where  id is null".
  return WhereAnd(ADataSet.SQL().Text()) + " " + condition;
}

std::string TDataSetUtils::GetTableNameByQuery(db::Query& AQuery) {
  const std::string& table = AQuery.Update().UpdateTableName;
  // A blank update table name falls through to parsing the statement.
  if (table.find_first_not_of(' ') != std::string::npos) return table;
  return first_from_table(RemoverSubSelect(AQuery.SQL().Text()));
}

bool TDataSetUtils::ExecutarArrayDML(db::Query& AQuery, const std::string& AErrorHelp) {
  const size_t rows = AQuery.ArraySize();
  if (rows < 1) return true;
  try {
    // The count that Execute returns is compared with the array size.
    return AQuery.Execute(rows, 0) == static_cast<int64_t>(rows);
  } catch (const db::CommitOutcomeUnknown& e) {
    throw db::CommitOutcomeUnknown(AErrorHelp + "\r\n" + e.what(), e.codes(),
                                   e.concurrent_transaction(), e.arguments());
  } catch (const db::DbError& e) {
    // Every code of the status goes with the text: the answer's status is decided by them.
    throw db::DbError(AErrorHelp + "\r\n" + e.what(), e.codes(), e.concurrent_transaction(),
                      e.arguments());
  }
}

bool TDataSetUtils::ExecutarArrayDML(db::Query& AQuery, int AMinArraySize) {
  // The comparison is done in int64, so a negative AMinArraySize cannot wrap. A minimum of 0 or
  // below always runs.
  if (static_cast<int64_t>(AQuery.ArraySize()) < AMinArraySize) return true;
  const bool ran = ExecutarArrayDML(AQuery, std::string());
  // The reset is reached only when the run did not throw, so after a failure the array keeps its
  // rows.
  AQuery.SetArraySize(0);
  return ran;
}

bool TDataSetUtils::ExecutarArrayDML(const std::vector<db::Query*>& AQuerys) {
  for (db::Query* query : AQuerys) {
    // The first false stops the loop and later queries are not run. An empty list answers true.
    if (!ExecutarArrayDML(*query, std::string())) return false;
  }
  return true;
}

int TDataSetUtils::IncArraySize(db::Query& AQuery, int AValue) {
  const int size = static_cast<int>(AQuery.ArraySize());
  // With size 3 and AValue 2, the array becomes 5 and 3 is returned, the index of the first new
  // row.
  AQuery.SetArraySize(static_cast<size_t>(size + AValue));
  return size;
}

std::string TDataSetUtils::FormatLogValue(db::FieldType ATipoCampo, const db::Value& AValue) {
  // Null and empty text are handled before the type switch, so an empty string never reaches the
  // default case.
  if (AValue.is_null() || AValue.as_string().empty()) return "Em branco";
  switch (ATipoCampo) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint:
      return std::to_string(AValue.as_int64());
    case db::ftBoolean:
      return AValue.as_bool() ? "S" : "N";
    case db::ftFloat:
    case db::ftCurrency:
    case db::ftFMTBcd:
      return format_log_number(AValue);
    case db::ftDate:
      return format_log_date(AValue.as_date());
    case db::ftTime:
      return format_log_time(AValue.as_time());
    case db::ftDateTime:
    case db::ftTimeStamp: {
      const db::DateTime dt = AValue.as_datetime();
      return format_log_date(dt.date) + " " + format_log_time(dt.time);
    }
    case db::ftBlob:
      // A blob that holds bytes gets a fixed label; a blob that holds text shows that text.
      return AValue.kind() == db::Value::Kind::Bytes ? "Binário" : AValue.as_string();
    default:
      return AValue.as_string();
  }
}

void TDataSetUtils::ProcessException(db::Query& AQuery) {
  // The destructor sets the filter back whether the loop finishes or a row error is thrown out of
  // the function.
  struct RestoreFilter {
    db::Query& query;
    ~RestoreFilter() { query.SetFilterChanges(db::rtModified | db::rtInserted | db::rtUnmodified); }
  } restore{AQuery};
  // Deleted rows and rows with errors are added to the filter, so a failed delete is visited too.
  AQuery.SetFilterChanges(db::rtModified | db::rtInserted | db::rtDeleted | db::rtHasErrors);
  for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
    if (const db::RowError* error = AQuery.GetRowError()) {
      throw db::DbError(error->message, error->code);
    }
  }
}

std::string TDataSetUtils::GetKeyField(const db::Query& ADataSet) {
  for (const auto& field : ADataSet.Fields()) {
    if (field->ProviderFlags() & db::pfInKey) return field->FieldName();
  }
  return "";
}

void TDataSetUtils::OpenEmptyDataSet(db::Query& ADataSet) {
  // Each detail is recursed into, including ones already open, so closed details below an open
  // detail also open empty.
  for (db::Query* detail : ADataSet.Details()) {
    if (!detail->Active()) {
      detail->SQL().Add(WhereAnd(detail->SQL().Text()) + " 1 <> 1");
      detail->Open();
    }
    OpenEmptyDataSet(*detail);
  }
}

void TDataSetUtils::CloseDetailDataSets(db::Query& ADataSet) {
  // A pending edit or insert is cancelled before Close, so it is discarded.
  if (ADataSet.State() == db::dsEdit || ADataSet.State() == db::dsInsert) ADataSet.Cancel();
  ADataSet.Close();
  ADataSet.Open();
  for (db::Query* detail : ADataSet.Details()) CloseDetailDataSets(*detail);
}

void TDataSetUtils::CommitDetailDataSets(db::Query& ADataSet) {
  // The master is applied before its details.
  ADataSet.ApplyUpdates(-1);
  for (db::Query* detail : ADataSet.Details()) CommitDetailDataSets(*detail);
}

void TDataSetUtils::DeleteDetailDataSets(db::Query& ADataSet, bool AMaster) {
  // The details of the current row are deleted before the row itself.
  auto delete_current = [&ADataSet] {
    for (db::Query* detail : ADataSet.Details()) DeleteDetailDataSets(*detail, false);
    ADataSet.Delete();
  };
  if (AMaster) {
    if (!ADataSet.IsEmpty()) delete_current();
    return;
  }
  // Outside the master, the first row is deleted repeatedly until none is left, each one after its
  // own details.
  while (!ADataSet.IsEmpty()) {
    ADataSet.First();
    delete_current();
  }
}

void TDataSetUtils::CreateNewField(db::Query& ADataSet, const std::string& AFieldName,
                                   db::FieldType AFieldType, int ASize) {
  if (ADataSet.FindField(AFieldName)) return;
  // A negative size is passed as 0.
  ADataSet.AddField(AFieldName, AFieldType, ASize > 0 ? ASize : 0)
      .SetVisible(false)
      .SetReadOnly(false)
      .SetRequired(false)
      .SetOrigin(AFieldName);
}

void TDataSetUtils::ClearFields(const std::vector<db::Field*>& AFields) {
  for (db::Field* field : AFields) field->Clear();
}

void TDataSetUtils::EmptyDataSet(db::Query& ADataSet) {
  if (ADataSet.Active()) ADataSet.Close();
  ADataSet.CreateDataSet();
}

void TDataSetUtils::NullToZero(db::Field& AField) {
  if (AField.IsNull()) AField.SetValue(db::Value(0));
}

}  // namespace qxb
