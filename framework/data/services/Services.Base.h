// The base of every service data module: the request context, the query-key handler, the write
// path (load a JSON object into a query, validate it, apply the cached changes in a transaction,
// run the after-apply hook before the commit, report failures as messages) and the change-log
// gate.
#ifndef QXB_FRAMEWORK_DATA_SERVICES_SERVICES_BASE_H
#define QXB_FRAMEWORK_DATA_SERVICES_SERVICES_BASE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/audit/Log.Intf.h"
#include "framework/context/Services.Base.Context.h"
#include "framework/data/Utils.DataSetUtils.h"
#include "framework/data/services/Providers.Connection.h"
#include "framework/params/Request.Params.h"
#include "framework/response/Server.Response.Intf.h"

namespace qxb {

using ResponsePtr = std::shared_ptr<IResponse>;

// A service lives for one request and belongs to its thread; not thread-safe. Services are made
// with Create, never by their constructors alone: a descendant's constructor declares the
// module's components (queries with their SQL, fields and links, schema adapters) and Create
// then configures them, sets the context and runs the creation handler.
//
// The change log is on only when the context carries a token payload and the log store names an
// insert statement; the store of this system names none, so it stays off unless a descendant
// hands over another store (NewLogDataBase).
class TServiceBase : public TProviderConnection {
 public:
  // Builds a T from `args`, configures its queries, sets `AContext` (when not null) and runs
  // DataModuleCreate. Throws what the creation handler throws (the payroll target's settings
  // file missing: "<path> not found"); no service is handed out then.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(std::shared_ptr<IServiceBaseContext> AContext, Args&&... args) {
    auto service = std::make_unique<T>(std::forward<Args>(args)...);
    TServiceBase& base = *service;
    base.ConfigureQueries();
    base.SetContext(std::move(AContext));
    base.DataModuleCreate();
    return service;
  }

  // Keeps the first non-null context only, decides the change-log gate, and copies the
  // context's query parameters. Later calls change nothing.
  virtual void SetContext(std::shared_ptr<IServiceBaseContext> AContext);

  // True when the query parameters hold "ignore-recordcount" equal to "S" in upper case.
  bool IgnorarRecordCount() const;
  // The copy of the request's query parameters; nullopt without a context.
  const std::optional<TQueryParams>& QueryParams() const { return FQueryParams; }
  db::Connection& GetConnection() { return Connection(); }

 protected:
  TServiceBase() = default;

  // Queries that must stay out of the schema adapter; the base adds none.
  virtual void GetQuerysNotInSchemaAdapter(TFDQuerys& AQuerys);
  // Extra change-log lines of an updated row; the base has none.
  virtual std::optional<std::vector<TLogField>> GetLogFields(db::Query& ADataSet);
  // Runs after every change was applied and before the commit; any message left in
  // `AResponse` (and any exception) rolls the apply back. The base replaces the response with an
  // empty one and saves the change log. Overrides call it first.
  virtual void AfterApplyUpdates(ResponsePtr& AResponse);
  // Checks a record just loaded from JSON and posted to the cache, before any transaction; a
  // message stops the write. Exceptions are not caught. The base checks the dictionary's
  // required columns when the change log is on, else leaves an empty response.
  virtual void ValidateRecord(db::Query& AQuery, ResponsePtr& AResponse);
  // Checks a delete before it happens; the base leaves an empty response.
  virtual void ValidateDelete(ResponsePtr& AResponse);
  // The one place the module writes: applies the adapter's and the queries' cached changes in a
  // transaction (started here unless one is active), runs AfterApplyUpdates, and commits when the
  // response is empty or rolls back otherwise; a transaction the caller started is left to it.
  // Every failure ends up as an error message in `AResponse`, which is replaced first, but a
  // commit whose answer was lost (db::CommitOutcomeUnknown), which passes: it may have stored.
  virtual void ApplyUpdatesInTransaction(const TFDQuerys& AQuerys, db::SchemaAdapter* AAdapter,
                                         ResponsePtr& AResponse);
  virtual void ApplySchemaAdapterUpdates(db::SchemaAdapter& AAdapter, ResponsePtr& AResponse);
  // Detail queries that GetById must not filter by the key; the base has none.
  virtual void GetQuerysNotFilteredByKey(TFDQuerys& AQuerys);
  // Runs after an apply that left no message. The base does nothing.
  virtual void AfterApplySuccess();
  // The change-log store asked by SetContext; this system's names no statement.
  virtual ILogDataBasePtr NewLogDataBase();

  // Appends a record to `AQuery` (opened empty first when closed) loaded from `AJSON` (nullopt:
  // db::DbError "JSON not defined"), lets `ACallback` set fields of the new record (its values
  // win over the body's), validates it and, with `AApply` and no message, applies it. A member
  // its field cannot hold (serialize::ValueRefused) is a message, and nothing else runs; other
  // loader and validation exceptions pass through.
  void AppendRecord(db::Query& AQuery, std::optional<web::Json> AJSON, ResponsePtr& AResponse,
                    bool AApply = true, const std::function<void()>& ACallback = nullptr);
  // Merges `AJSON` into the current record of `AQuery`, validates it and applies it; a refused
  // member as in AppendRecord.
  void UpdateRecord(db::Query& AQuery, std::optional<web::Json> AJSON, ResponsePtr& AResponse);
  // Raises the first row error among the dataset's pending rows (when it is open).
  void CheckRowErrors(db::Query& ADataSet);
  void SetSchemaAdapter(db::SchemaAdapter& AAdapter);

  IParamsHandler& ParamsHandler() { return *FParamsHandler; }
  const std::shared_ptr<IServiceBaseContext>& Context() const { return FContext; }
  db::DataSetState State() const { return FState; }
  bool IsMemTable(const db::Query& AQuery) const;

 private:
  // Runs `ALoad`; a refused member becomes the message of `AResponse` and answers false.
  static bool Loaded(ResponsePtr& AResponse, const std::function<void()>& ALoad);
  void ConfigureQueries();
  void OpenDetailsEmpty(db::Query& AQuery);
  void ApplyAfterLoad(db::Query& AQuery, ResponsePtr& AResponse);
  bool StartTransactionIfNeeded();
  // Change log: updated and deleted rows are logged before their apply (same transaction, same
  // outcome), inserted rows after it, so that values the apply fills are in the record.
  void LogChangesBeforeApply(db::Query& AQuery);
  void LogInsertedRows();
  std::string ForeignKeyMessage(const std::string& AError);

  std::optional<TQueryParams> FQueryParams;
  db::SchemaAdapter* FSchemaAdapter = nullptr;
  ILogFactoryPtr FLogFactory;
  db::DataSetState FState = db::dsBrowse;
  std::shared_ptr<IParamsHandler> FParamsHandler;
  std::shared_ptr<IServiceBaseContext> FContext;
  bool FHasDataDictionary = false;
  // Queries with the positions of their inserted rows, logged once the apply wrote them.
  std::vector<std::pair<db::Query*, std::vector<int>>> FQueryInsertLog;
  std::function<void(db::SchemaAdapter&, int)> FOldSchemaAdapterApplyUpdates;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_SERVICES_SERVICES_BASE_H
