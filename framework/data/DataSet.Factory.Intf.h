// A maker of queries on one connection that frees, when released, the queries it keeps.
#ifndef QXB_FRAMEWORK_DATA_DATASET_FACTORY_INTF_H
#define QXB_FRAMEWORK_DATA_DATASET_FACTORY_INTF_H

#include <memory>
#include <string>

#include "platform/db/query.h"

namespace qxb {

// Handed out as std::shared_ptr; the kept queries live exactly as long as the factory, so a
// caller that hands one on keeps the factory alive meanwhile. Not thread-safe: a factory belongs
// to one request thread, like its connection. The connection is not owned.
class IDataSetFactory {
 public:
  virtual ~IDataSetFactory() = default;

  // Sets the connection of later queries; nullptr is ignored. Returns this factory.
  virtual std::shared_ptr<IDataSetFactory> SetConnection(db::Connection* AConnection) = 0;
  virtual db::Connection* Connection() const = 0;

  // A new query on the connection. With AOwned the factory keeps and later frees it; without,
  // the caller owns it (take it into a std::unique_ptr).
  virtual db::Query* NewQuery(bool AOwned) = 0;
  // NewQuery(AOwned), then opens ASQL on it; the open's DbError passes to the caller (a query the
  // caller would own is freed first).
  virtual db::Query* Open(const std::string& ASQL, bool AOwned) = 0;
  // A query of the caller with cached updates on, SQL ASQL and parameter array size 0, ready for
  // array DML.
  virtual std::unique_ptr<db::Query> NewCachedQuery(const std::string& ASQL) = 0;
  // Runs ASQL on a temporary query: true when it ran, false on any failure (never throws).
  virtual bool Exec(const std::string& ASQL) = 0;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_DATASET_FACTORY_INTF_H
