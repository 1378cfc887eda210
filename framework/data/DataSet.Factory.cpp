/*
 * Makes queries on a connection the factory does not own. Owned queries stay in FItems until the
 * factory is destroyed; the others pass to the caller. Open and Exec free a caller's query when it
 * throws.
 */
#include "framework/data/DataSet.Factory.h"

#include <stdexcept>

namespace qxb {

std::shared_ptr<IDataSetFactory> TDataSetFactory::GetInstance(db::Connection* AFDConnection) {
  if (!AFDConnection) throw std::runtime_error("Connection is not defined");
  return GetInstance()->SetConnection(AFDConnection);
}

std::shared_ptr<IDataSetFactory> TDataSetFactory::GetInstance() {
  return std::make_shared<TDataSetFactory>();
}

std::shared_ptr<IDataSetFactory> TDataSetFactory::SetConnection(db::Connection* AConnection) {
  if (AConnection) FConnection = AConnection;
  // shared_from_this requires the factory to be held by a std::shared_ptr, which GetInstance
  // ensures.
  return shared_from_this();
}

db::Query* TDataSetFactory::NewQuery(bool AOwned) {
  auto query = std::make_unique<db::Query>(FConnection);
  db::Query* result = query.get();
  if (AOwned) {
    FItems.push_back(std::move(query));
  } else {
    // The caller takes ownership through the raw pointer returned below.
    query.release();
  }
  return result;
}

db::Query* TDataSetFactory::Open(const std::string& ASQL, bool AOwned) {
  db::Query* query = NewQuery(AOwned);
  // Only a query the caller would own is guarded; an owned one is already kept in FItems if Open
  // throws.
  std::unique_ptr<db::Query> guard(AOwned ? nullptr : query);
  query->Open(ASQL);
  // Open succeeded, so the caller keeps the query.
  guard.release();
  return query;
}

std::unique_ptr<db::Query> TDataSetFactory::NewCachedQuery(const std::string& ASQL) {
  std::unique_ptr<db::Query> query(NewQuery(false));
  query->SetCachedUpdates(true);
  query->SQL().SetText(ASQL);
  query->SetArraySize(0);
  return query;
}

bool TDataSetFactory::Exec(const std::string& ASQL) {
  try {
    std::unique_ptr<db::Query> query(NewQuery(false));
    query->SQL().SetText(ASQL);
    query->ExecSQL();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qxb
