// TDataSetUtils: routines over queries and datasets that the services share, and TFDQuerys.
#ifndef QXB_FRAMEWORK_DATA_UTILS_DATASETUTILS_H
#define QXB_FRAMEWORK_DATA_UTILS_DATASETUTILS_H

#include <string>
#include <vector>

#include "platform/db/query.h"

namespace qxb {

// Queries handed around by the service base; not owned.
using TFDQuerys = std::vector<db::Query*>;

// Stateless; every routine is safe on any thread for queries that thread owns. Data-layer
// errors (DbError) pass through unchanged unless a routine says otherwise.
class TDataSetUtils {
 public:
  // " and " when RemoverSubSelect(ACommandText), lower-cased, holds "where"; else " where ".
  static std::string WhereAnd(const std::string& ACommandText);
  // The statement's own text without the text of its sub-selects: line breaks made blanks, runs
  // of blanks made one, blanks after "(" dropped, every "(select ...)" removed with its brackets.
  static std::string RemoverSubSelect(const std::string& ACommandText);
  // WhereAnd of the query's SQL, a blank and the condition that answers no row: "<origin> is
  // null" for each key field with an origin, joined by " and ", else "1 <> 1".
  static std::string GetEmptySQL(db::Query& ADataSet);
  // The update table's name when set, else the first table after FROM in the statement's own
  // text (a dotted name whole; a trailing ";" or ")" dropped); "" when there is none.
  static std::string GetTableNameByQuery(db::Query& AQuery);

  // Runs the query's parameter array once for all its rows. True when the rows affected equal
  // the array size (also true, running nothing, for an empty array); false when fewer. A failure
  // is raised again with the message AErrorHelp + CR LF + the database's message.
  static bool ExecutarArrayDML(db::Query& AQuery, const std::string& AErrorHelp);
  // True without running while the array holds fewer than AMinArraySize rows; else the run above
  // (empty AErrorHelp), after which the array size is set back to 0.
  static bool ExecutarArrayDML(db::Query& AQuery, int AMinArraySize);
  // Runs each query in order; false at the first that answers false, true when all ran.
  static bool ExecutarArrayDML(const std::vector<db::Query*>& AQuerys);
  // Adds AValue rows to the parameter array; returns the size it had (the first new row).
  static int IncArraySize(db::Query& AQuery, int AValue);

  // The text of a value in the change log: "Em branco" for null or empty text; integers "0";
  // Booleans "S"/"N"; floats, currency and decimals with thousands separator and two decimals;
  // dates "DD/MM/YYYY", times "HH:MM:SS", date-times both (regional separators); bytes "Binário";
  // anything else its text.
  static std::string FormatLogValue(db::FieldType ATipoCampo, const db::Value& AValue);

  // Raises the first row error among the query's changed rows as DbError with its code and
  // message; the change filter is set back to modified, inserted and unmodified rows in every
  // case. Returns normally when no row failed.
  static void ProcessException(db::Query& AQuery);
  // The name of the first field whose provider flags hold pfInKey; "" when none.
  static std::string GetKeyField(const db::Query& ADataSet);
  // Every closed detail of ADataSet, at any depth, gets the line WhereAnd(its SQL) + " 1 <> 1"
  // and is opened, so that it opens empty.
  static void OpenEmptyDataSet(db::Query& ADataSet);
  // Cancels a pending edit or insert, closes and reopens the dataset, then its details, at any
  // depth.
  static void CloseDetailDataSets(db::Query& ADataSet);
  // Applies the pending cached updates of the dataset (no error limit), then of its details.
  static void CommitDetailDataSets(db::Query& ADataSet);
  // Deletes the rows of every detail (those of the current master row) at any depth, then the
  // current row when AMaster, or every row of ADataSet otherwise.
  static void DeleteDetailDataSets(db::Query& ADataSet, bool AMaster);
  // Declares a data field when the dataset has none of that name (only while
  // it is closed): hidden, writable, not required, origin AFieldName; size ASize when above 0.
  static void CreateNewField(db::Query& ADataSet, const std::string& AFieldName,
                             db::FieldType AFieldType, int ASize);
  // Sets each field to null (the dataset must be editing).
  static void ClearFields(const std::vector<db::Field*>& AFields);
  // An in-memory dataset opened empty: closed first when open, then made again without rows.
  static void EmptyDataSet(db::Query& ADataSet);
  // A null field gets the integer 0 (the dataset must be editing).
  static void NullToZero(db::Field& AField);
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_UTILS_DATASETUTILS_H
