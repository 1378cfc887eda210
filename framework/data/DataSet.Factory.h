// TDataSetFactory: the query factory of the services.
#ifndef QXB_FRAMEWORK_DATA_DATASET_FACTORY_H
#define QXB_FRAMEWORK_DATA_DATASET_FACTORY_H

#include <memory>
#include <string>
#include <vector>

#include "framework/data/DataSet.Factory.Intf.h"

namespace qxb {

// See IDataSetFactory. Not thread-safe.
class TDataSetFactory : public IDataSetFactory,
                        public std::enable_shared_from_this<TDataSetFactory> {
 public:
  // A factory on AFDConnection; throws std::runtime_error "Connection is not defined" for nullptr.
  static std::shared_ptr<IDataSetFactory> GetInstance(db::Connection* AFDConnection);
  // A factory without a connection, to be given one with SetConnection.
  static std::shared_ptr<IDataSetFactory> GetInstance();

  std::shared_ptr<IDataSetFactory> SetConnection(db::Connection* AConnection) override;
  db::Connection* Connection() const override { return FConnection; }
  db::Query* NewQuery(bool AOwned) override;
  db::Query* Open(const std::string& ASQL, bool AOwned) override;
  std::unique_ptr<db::Query> NewCachedQuery(const std::string& ASQL) override;
  bool Exec(const std::string& ASQL) override;

 private:
  std::vector<std::unique_ptr<db::Query>> FItems;
  db::Connection* FConnection = nullptr;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_DATASET_FACTORY_H
