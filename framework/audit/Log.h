// The change-log factory: builds the records of changed rows and writes them through its store.
#ifndef QXB_FRAMEWORK_AUDIT_LOG_H
#define QXB_FRAMEWORK_AUDIT_LOG_H

#include <memory>
#include <string>
#include <vector>

#include "framework/audit/Log.Intf.h"
#include "framework/audit/Log.Model.h"

namespace qxb {

// See ILogFactory. Owns its queued records and its user; the connection is lent. One thread at
// a time.
class TLogFactory : public ILogFactory {
 public:
  // A new factory has a default user but no connection, store or dictionary. Those must be set
  // before LogFromParams, LogFromDataSet or Save.
  static ILogFactoryPtr New() { return std::make_shared<TLogFactory>(); }

  void Save() override;
  ILogFactory& SetLogDataBase(ILogDataBasePtr ALogDataBase) override;
  ILogFactory& SetConnection(db::Connection* AConnection) override;
  ILogFactory& SetDataDictionary(IDataDictionaryPtr ADataDictionary) override;
  ILogFactory& SetUser(std::unique_ptr<TUserLog> AUser) override;
  int64_t LogFromParams(TActionLog AAction, const std::map<std::string, std::string>& AParams,
                        const db::DateTime& ADate) override;
  std::string GetJSONLastLog() override { return FJSONLastLog; }
  void LogFromDataSet(TActionLog AAction, db::Query& ADataSet,
                      const std::vector<TLogField>* AFields, const db::DateTime& ADate) override;

 private:
  void FillLogHeader(TLog& ALog, TActionLog AAction, const db::DateTime& ADate) const;
  std::unique_ptr<TLog> CreateLogFromDataSet(TActionLog AAction, db::Query& ADataSet,
                                             const std::vector<TLogField>* AFields,
                                             const db::DateTime& ADate);
  bool HasChangedFields(TActionLog AAction, const db::Query& ADataSet);
  bool IgnoreField(const db::Field& AField);
  void SaveLogs(const std::vector<const TLog*>& ALogs);

  // Records queued by LogFromDataSet for Save, owned here.
  std::vector<std::unique_ptr<TLog>> FLogs;
  // Lent by the caller; used for the id generator and the insert query, never freed here.
  db::Connection* FConnection = nullptr;
  ILogDataBasePtr FLogDataBase;
  // A default user, so FillLogHeader has one to read before SetUser is called.
  std::unique_ptr<TUserLog> FUser = std::make_unique<TUserLog>();
  // The JSON text of the record last written by LogFromParams.
  std::string FJSONLastLog;
  // Gives table ids, attribute captions and table attributes for records built from datasets.
  IDataDictionaryPtr FDataDictionary;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_AUDIT_LOG_H
