// The base of every data module: the module's connection to the payroll database, the
// components (queries, in-memory datasets, schema adapters) its descendants declare, and the
// hooks of a background export.
#ifndef QXB_FRAMEWORK_DATA_SERVICES_PROVIDERS_CONNECTION_H
#define QXB_FRAMEWORK_DATA_SERVICES_PROVIDERS_CONNECTION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/data/Data.DatabasePlace.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/rtl/format_settings.h"
#include "platform/web/http.h"

namespace qxb {

// A data module owns its connection and components; they are freed with it. It holds a place in
// the database bulkhead while it lives, so its creation throws web::HttpException 503 when the
// database's share of the workers is taken. Not thread-safe: a module belongs to one request
// thread, or to the background task it is handed to (LeaveDatabase, then HoldDatabase there).
class TProviderConnection {
 public:
  TProviderConnection();
  virtual ~TProviderConnection();
  TProviderConnection(const TProviderConnection&) = delete;
  TProviderConnection& operator=(const TProviderConnection&) = delete;

  // Announces a background process the module started for `AUserName` (its id, for example);
  // nullopt when there is none, as in this base.
  virtual std::optional<web::Json> StartProcessJsonFile(const std::string& AUserName);
  // Ends that process; `AError` is empty on success. The base does nothing.
  virtual void EndProcess(const std::string& AUserName, const std::string& AError);

  // The file a background export writes its result to; empty unless a descendant sets it.
  const std::string& Path() const { return FPath; }
  int64_t IdProcesso() const { return FIdProcesso; }

  // The module's connection: not opened until first used; the borrowed one when there is one.
  db::Connection& Connection() { return FBorrowed ? *FBorrowed : *FConnection; }
  // From now on the module's statements run on `AConnection` (not owned; it must outlive the
  // module), so a helper module of a request takes no attachment of its own: a request that
  // held one attachment while waiting for a second could starve a small pool. Queries the
  // module declared stay on its own connection.
  void BorrowConnection(db::Connection& AConnection) { FBorrowed = &AConnection; }

  // Gives back the module's place in the database bulkhead and its attachment, both held in the
  // name of the thread that made them: a thread that kept them after handing the module to
  // another would have its later requests counted as nested ones, past the bulkhead. Call it
  // before the hand-over, with no query open.
  void LeaveDatabase();
  // Takes a place in the database bulkhead for the calling thread (nothing when the module holds
  // one); throws web::HttpException 503 when the share is taken.
  void HoldDatabase();

 protected:
  struct Component {
    std::unique_ptr<db::Query> query;
    std::unique_ptr<db::SchemaAdapter> adapter;
    bool memory = false;  // an in-memory dataset (no SQL)
  };

  // Declarations for descendants' constructors, kept in declaration order. The query is on the
  // module's connection; `name` is its component name ("qryCadastro").
  db::Query& DeclareQuery(const std::string& name);
  db::Query& DeclareMemTable(const std::string& name);
  db::SchemaAdapter& DeclareSchemaAdapter();
  const std::vector<Component>& Components() const { return FComponents; }

  // The creation handler: points the connection at the payroll target's definition (registering
  // it on first use; throws "<path> not found" when the settings file is missing) and sets the
  // "yyyy-mm-dd" format settings. Descendants that override it call it first.
  virtual void DataModuleCreate();

  rtl::FormatSettings FFormatSettings;
  std::string FPath;
  int64_t FIdProcesso = 0;

 private:
  // Taken first and given back last: the module holds the database for as long as it lives,
  // except between LeaveDatabase and HoldDatabase.
  std::optional<DatabasePlace> FDatabasePlace;
  std::unique_ptr<db::Connection> FConnection;
  db::Connection* FBorrowed = nullptr;
  std::vector<Component> FComponents;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_SERVICES_PROVIDERS_CONNECTION_H
