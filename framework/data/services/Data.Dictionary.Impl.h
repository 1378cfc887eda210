// The data dictionary read from the workflow database (connection target Fluxo).
#ifndef QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_IMPL_H
#define QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_IMPL_H

#include <functional>
#include <memory>
#include <string>

#include "framework/data/services/Data.Dictionary.Intf.h"
#include "framework/data/Data.DatabasePlace.h"
#include "platform/db/connection.h"

namespace qxb {

// Owns one connection on the Fluxo target's definition, opened by the first query and closed
// with the object. Thread-safety: one thread at a time, like its connection.
class TDataDictionaryImpl : public IDataDictionary {
 public:
  // Registers the Fluxo definition when needed; throws what the target throws (a missing
  // settings file: "<path> not found").
  TDataDictionaryImpl();
  static IDataDictionaryPtr New();

  int GetTableId(const std::string& ATableName) override;
  std::string GetColumnSuffix(int ATableId) override;
  std::string GetTableDescription(const std::string& ATableName) override;
  int GetAttributeId(const std::string& AAttributeName, const std::string& ATableName) override;
  std::unique_ptr<db::Query> GetRequiredAttributes(const std::string& ATableName) override;
  bool IsRegistrationRequired(const std::string& ATableName) override;
  std::unique_ptr<db::Query> GetRequiredAttributeFlags(int AAttributeId) override;
  std::string GetAttributeCaption(const std::string& ATableName,
                                  const std::string& AAttributeName) override;
  std::string GetAttributeCaption(const std::string& AAttributeName) override;
  std::string GetAttributeEnumName(const std::string& AAttributeName) override;
  std::string GetFilterSQL(const std::string& AFilterId) override;
  std::string GetFilterAttributeName(const std::string& AFilterId) override;
  std::string GetFilterDescription(const std::string& AFilterId) override;
  std::unique_ptr<db::Query> GetTableAttributes(int ATableId) override;

 private:
  using Binder = std::function<void(db::Query&)>;
  std::unique_ptr<db::Query> Open(const std::string& sql, const Binder& bind);
  // The first column of the first row, or a null value when there is no row.
  db::Value FirstValue(const std::string& sql, const Binder& bind);

  DatabasePlace FDatabasePlace;
  std::unique_ptr<db::Connection> FConnection;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_SERVICES_DATA_DICTIONARY_IMPL_H
