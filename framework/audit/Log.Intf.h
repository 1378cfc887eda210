// The change log: records of inserted, updated and deleted rows (and of logins, logouts and
// explicit calls), built by a factory and written through a store that names the statement.
#ifndef QXB_FRAMEWORK_AUDIT_LOG_INTF_H
#define QXB_FRAMEWORK_AUDIT_LOG_INTF_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/audit/Log.Model.Field.h"
#include "framework/audit/Log.Model.User.h"
#include "framework/audit/Log.Types.h"
#include "framework/data/services/Data.Dictionary.Intf.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"

namespace qxb {

// Where records are written: the insert statement, run once per write with one parameter-array
// row per record, and the names of its parameters. An empty InsertSQL switches the log off.
// Thread-safety: stores are immutable.
class ILogDataBase {
 public:
  virtual ~ILogDataBase() = default;
  virtual std::string InsertSQL() = 0;
  // The record id's parameter; used only when not blank and present in the statement.
  virtual std::string IdParamName() = 0;
  virtual std::string DateParamName() = 0;    // a date value
  virtual std::string TimeParamName() = 0;    // a time of day
  virtual std::string ActionParamName() = 0;  // the action's ordinal
  virtual std::string JSONParamName() = 0;    // the record's JSON text
  virtual std::string TableParamName() = 0;   // the table name, upper case
  virtual std::string UserParamName() = 0;    // the user's login
  // Texts whose presence in a column name (case-sensitive) keeps the column out of every record.
  virtual std::vector<std::string> IgnoredFieldNames() = 0;
};

using ILogDataBasePtr = std::shared_ptr<ILogDataBase>;

// Builds records and writes them through its store. The four setters come first (store,
// dictionary, connection, user); the other calls need all four. Records of changed rows are
// queued and written by Save, inside the caller's transaction; login, logout and explicit records
// are written at once. Write errors (a missing parameter, a database error) raise
// std::runtime_error whose message is a line break and the database's text.
// Thread-safety: one factory per data module, one thread at a time.
class ILogFactory {
 public:
  virtual ~ILogFactory() = default;

  // Writes every queued record in one array statement; the queue is kept.
  virtual void Save() = 0;
  virtual ILogFactory& SetLogDataBase(ILogDataBasePtr ALogDataBase) = 0;
  // The connection ids are read and records written on; lent, it must outlive the factory.
  virtual ILogFactory& SetConnection(db::Connection* AConnection) = 0;
  virtual ILogFactory& SetDataDictionary(IDataDictionaryPtr ADataDictionary) = 0;
  virtual ILogFactory& SetUser(std::unique_ptr<TUserLog> AUser) = 0;
  // Writes one record of `AParams` now ("fields" holds query-key filter entries); answers its id,
  // the next value of the sequence GEN_GR_LOG.
  virtual int64_t LogFromParams(TActionLog AAction,
                                const std::map<std::string, std::string>& AParams,
                                const db::DateTime& ADate) = 0;
  // The JSON text of the last record LogFromParams wrote; "" before.
  virtual std::string GetJSONLastLog() = 0;
  // Queues a record of the current row of `ADataSet` (Login and Logout: written at once, without
  // changes). `AFields` (may be null) are extra entries of an update record.
  virtual void LogFromDataSet(TActionLog AAction, db::Query& ADataSet,
                              const std::vector<TLogField>* AFields, const db::DateTime& ADate) = 0;
};

using ILogFactoryPtr = std::shared_ptr<ILogFactory>;

}  // namespace qxb

#endif  // QXB_FRAMEWORK_AUDIT_LOG_INTF_H
