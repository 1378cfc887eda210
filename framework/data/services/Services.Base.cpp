/*
 * Implements the shared write path and change log for every service. ConfigureQueries puts
 * non-memory queries into cached-update mode and adopts the first schema adapter. The adapter's
 * after-apply hook is chained so that inserted rows get logged. SetContext decides whether a log
 * factory exists. AppendRecord and UpdateRecord load JSON, validate it and reach
 * ApplyUpdatesInTransaction, which logs updates and deletes before applying and raises the first
 * row error through CheckRowErrors. It then logs inserts, runs AfterApplyUpdates, and commits or
 * rolls back only a transaction it started. FQueryInsertLog carries inserted-row positions from
 * LogChangesBeforeApply to LogInsertedRows and is cleared on each apply.
 */
#include "framework/data/services/Services.Base.h"

#include <algorithm>

#include "framework/audit/Log.Impl.h"
#include "framework/audit/Log.h"
#include "framework/data/services/Data.Dictionary.Impl.h"
#include "framework/data/services/Data.Dictionary.h"
#include "framework/response/Server.Response.h"
#include "framework/response/verdict.h"
#include "framework/utils/text_utils.h"
#include "platform/db/error.h"
#include "platform/serialize/dataset_json.h"

namespace qxb {

namespace {

// Firebird's code for a foreign-key violation.
constexpr long kForeignKeyViolation = 335544466;

// The dictionary as the query-key handler reads it.
class DictionaryFilters : public FilterDictionary {
 public:
  // Forwards each lookup unchanged to the dictionary it holds.
  explicit DictionaryFilters(IDataDictionaryPtr dictionary) : dictionary_(std::move(dictionary)) {}
  std::string GetAttributeCaption(const std::string& name) override {
    return dictionary_->GetAttributeCaption(name);
  }
  std::string GetFilterSQL(const std::string& id) override { return dictionary_->GetFilterSQL(id); }
  std::string GetFilterAttributeName(const std::string& id) override {
    return dictionary_->GetFilterAttributeName(id);
  }
  std::string GetFilterDescription(const std::string& id) override {
    return dictionary_->GetFilterDescription(id);
  }

 private:
  IDataDictionaryPtr dictionary_;
};

// Passed to TParamsHandler::New as a factory; each call builds a new adapter over a new
// dictionary.
std::shared_ptr<FilterDictionary> new_filter_dictionary() {
  return std::make_shared<DictionaryFilters>(TDataDictionaryImpl::New());
}

// Compares by address, so only the same query object matches.
bool contains(const TFDQuerys& list, const db::Query* query) {
  return std::find(list.begin(), list.end(), query) != list.end();
}

std::unique_ptr<TUserLog> BuildUserLog(const web::Json& payload) {
  auto user = std::make_unique<TUserLog>();
  // A string member is copied as is; any other non-null value is stored as its JSON text, so 42
  // becomes "42". An absent or null key leaves the field unchanged.
  auto copy = [&](const char* key, std::string& target) {
    auto it = payload.find(key);
    if (it != payload.end() && it->is_string())
      target = it->get<std::string>();
    else if (it != payload.end() && !it->is_null())
      target = it->dump();
  };
  copy("user", user->UserName);
  copy("name", user->Name);
  copy("x-hostip", user->HostIP);
  copy("x-hostname", user->HostName);
  copy("x-hostusername", user->HostUserName);
  return user;
}

// The name between the quotes after "on table " or, without one, after "for column ".
std::string ConstraintObjectName(const std::string& error) {
  // For `violation on table "ITEM"` the result is "ITEM". A missing marker or a missing quote
  // gives an empty name.
  size_t at = error.find("on table ");
  if (at == std::string::npos) at = error.find("for column ");
  if (at == std::string::npos) return "";
  size_t open = error.find('"', at);
  size_t close = open == std::string::npos ? open : error.find('"', open + 1);
  if (close == std::string::npos) return "";
  return error.substr(open + 1, close - open - 1);
}

}  // namespace

void TServiceBase::ConfigureQueries() {
  FHasDataDictionary = false;
  FState = db::dsBrowse;
  FParamsHandler = TParamsHandler::New(new_filter_dictionary);
  FQueryInsertLog.clear();
  for (const Component& component : Components()) {
    // Only the first component with an adapter becomes the schema adapter; later ones are ignored
    // once FSchemaAdapter is set.
    if (component.adapter && FSchemaAdapter == nullptr) SetSchemaAdapter(*component.adapter);
    if (!component.query) continue;
    db::Query& query = *component.query;
    // Memory tables treat empty strings as null and skip the cached-update settings.
    if (component.memory) {
      query.SetEmptyStringsAsNull(true);
      continue;
    }
    query.SetCachedUpdates(true);
    query.Fetch().RecsMax = -1;
    query.Fetch().RecsSkip = -1;
  }
}

void TServiceBase::SetSchemaAdapter(db::SchemaAdapter& AAdapter) {
  FSchemaAdapter = &AAdapter;
  TFDQuerys excluded;
  GetQuerysNotInSchemaAdapter(excluded);
  for (const Component& component : Components()) {
    // Every non-memory query is added to the adapter unless GetQuerysNotInSchemaAdapter lists it.
    if (component.query && !component.memory && !contains(excluded, component.query.get())) {
      AAdapter.Add(*component.query);
    }
  }
  FOldSchemaAdapterApplyUpdates = AAdapter.AfterApplyUpdates;
  // Any handler the adapter already had runs first. Inserted rows are then logged only when the
  // apply reported no errors and a log factory exists; this is how adapter inserts get logged.
  AAdapter.AfterApplyUpdates = [this](db::SchemaAdapter& adapter, int errors) {
    if (FOldSchemaAdapterApplyUpdates) FOldSchemaAdapterApplyUpdates(adapter, errors);
    if (FLogFactory && errors == 0) LogInsertedRows();
  };
}

bool TServiceBase::IsMemTable(const db::Query& AQuery) const {
  for (const Component& component : Components()) {
    // A query that is not among the components counts as not a memory table.
    if (component.query.get() == &AQuery) return component.memory;
  }
  return false;
}

void TServiceBase::SetContext(std::shared_ptr<IServiceBaseContext> AContext) {
  // A null context or a second call changes nothing.
  if (!AContext || FContext) return;
  FContext = std::move(AContext);
  if (const web::Json* payload = FContext->Payload()) {
    ILogDataBasePtr store = NewLogDataBase();
    // FHasDataDictionary follows the same gate as the log factory, so ValidateRecord checks
    // required columns only when the change log is on.
    if (!text::is_blank(store->InsertSQL())) {
      FLogFactory = TLogFactory::New();
      FLogFactory->SetLogDataBase(store)
          .SetDataDictionary(TDataDictionaryImpl::New())
          .SetConnection(&Connection())
          .SetUser(BuildUserLog(*payload));
      FHasDataDictionary = true;
    }
  }
  FQueryParams = FContext->QueryParams();
}

ILogDataBasePtr TServiceBase::NewLogDataBase() { return TLogImpl::New(); }

bool TServiceBase::IgnorarRecordCount() const {
  if (!FQueryParams) return false;
  auto it = FQueryParams->find("ignore-recordcount");
  // Compares in upper case, so "s" also counts; no parameters or no key gives false.
  return it != FQueryParams->end() && text::upper(it->second) == "S";
}

void TServiceBase::GetQuerysNotInSchemaAdapter(TFDQuerys&) {}

std::optional<std::vector<TLogField>> TServiceBase::GetLogFields(db::Query&) {
  return std::nullopt;
}

void TServiceBase::GetQuerysNotFilteredByKey(TFDQuerys&) {}

void TServiceBase::AfterApplySuccess() {}

void TServiceBase::ValidateDelete(ResponsePtr& AResponse) { AResponse = TResponse::New(); }

void TServiceBase::ValidateRecord(db::Query& AQuery, ResponsePtr& AResponse) {
  if (!FHasDataDictionary) {
    AResponse = TResponse::New();
    return;
  }
  AResponse = TRequiredField::New(TDataDictionaryImpl::New())
                  ->ValidateCurrentRecord(AQuery, TDataSetUtils::GetTableNameByQuery(AQuery));
}

void TServiceBase::AfterApplyUpdates(ResponsePtr& AResponse) {
  AResponse = TResponse::New();
  if (!FLogFactory) return;
  try {
    FLogFactory->Save();
  } catch (const std::exception& e) {
    // ThrowUnlessRefusal decides whether the exception passes; when it returns, the save failure
    // becomes a message, which makes the enclosing apply roll back.
    ThrowUnlessRefusal(e);
    AResponse->AddError(
        std::string("Não foi possível salvar o log de aleração. O seguinte erro ocorreu: ") +
        e.what());
  }
}

void TServiceBase::OpenDetailsEmpty(db::Query& AQuery) {
  for (db::Query* detail : AQuery.Details()) {
    if (!detail->Active()) {
      // With a service adapter, a detail outside any adapter is left closed, but its own details
      // are still visited.
      if (FSchemaAdapter && detail->GetSchemaAdapter() == nullptr) continue;
      std::string condition = TDataSetUtils::GetEmptySQL(*detail);
      if (db::Macro* filters = detail->FindMacro("filters")) {
        filters->raw += " " + condition;
      } else {
        detail->SQL().Add(condition);
      }
      detail->Open();
    }
    OpenDetailsEmpty(*detail);
  }
}

bool TServiceBase::Loaded(ResponsePtr& AResponse, const std::function<void()>& ALoad) {
  try {
    ALoad();
    return true;
  } catch (const serialize::ValueRefused& e) {
    AResponse->AddError(e.what());
    return false;
  }
}

void TServiceBase::AppendRecord(db::Query& AQuery, std::optional<web::Json> AJSON,
                                ResponsePtr& AResponse, bool AApply,
                                const std::function<void()>& ACallback) {
  FState = db::dsInsert;
  // A closed query is opened with the empty-result condition added, so the append starts on no
  // rows.
  if (!AQuery.Active()) {
    AQuery.SQL().Add(TDataSetUtils::GetEmptySQL(AQuery));
    AQuery.Open();
  }
  OpenDetailsEmpty(AQuery);
  if (!Loaded(AResponse, [&] {
        // A missing body hands the loader a null pointer.
        web::Json object = AJSON ? std::move(*AJSON) : web::Json();
        serialize::LoadFromJson(AQuery, AJSON ? &object : nullptr);
      })) {
    return;
  }
  // The loader appends and posts in one step, so presets go in by a second edit of the new row.
  if (ACallback) {
    AQuery.Edit();
    ACallback();
    AQuery.Post();
  }
  ValidateRecord(AQuery, AResponse);
  // AApply false lets AppendArray cache several records before one apply.
  if (AApply && AResponse->IsEmpty()) ApplyAfterLoad(AQuery, AResponse);
}

void TServiceBase::UpdateRecord(db::Query& AQuery, std::optional<web::Json> AJSON,
                                ResponsePtr& AResponse) {
  FState = db::dsEdit;
  if (!Loaded(AResponse, [&] {
        web::Json object = AJSON ? std::move(*AJSON) : web::Json();
        serialize::MergeFromJson(AQuery, AJSON ? &object : nullptr);
      })) {
    return;
  }
  ValidateRecord(AQuery, AResponse);
  if (AResponse->IsEmpty()) ApplyAfterLoad(AQuery, AResponse);
}

void TServiceBase::ApplyAfterLoad(db::Query& AQuery, ResponsePtr& AResponse) {
  // With a schema adapter the whole adapter is applied, not only AQuery.
  if (FSchemaAdapter) {
    ApplySchemaAdapterUpdates(*FSchemaAdapter, AResponse);
  } else {
    ApplyUpdatesInTransaction({&AQuery}, nullptr, AResponse);
  }
}

void TServiceBase::ApplySchemaAdapterUpdates(db::SchemaAdapter& AAdapter, ResponsePtr& AResponse) {
  ApplyUpdatesInTransaction({}, &AAdapter, AResponse);
}

bool TServiceBase::StartTransactionIfNeeded() {
  if (Connection().InTransaction()) return false;
  Connection().StartTransaction();
  return true;
}

void TServiceBase::ApplyUpdatesInTransaction(const TFDQuerys& AQuerys, db::SchemaAdapter* AAdapter,
                                             ResponsePtr& AResponse) {
  AResponse = TResponse::New();
  bool started = StartTransactionIfNeeded();
  try {
    // Cleared per apply so that positions left by an earlier apply are never logged again.
    FQueryInsertLog.clear();
    if (AAdapter) {
      for (db::Query* query : AAdapter->Queries()) LogChangesBeforeApply(*query);
      // A result above zero leads to CheckRowErrors, which raises the first row error; that error
      // is handled below.
      if (AAdapter->ApplyUpdates(0) > 0) {
        for (db::Query* query : AAdapter->Queries()) CheckRowErrors(*query);
      }
    }
    for (db::Query* query : AQuerys) {
      // A pending edit or insert is posted first so that it is in the cache.
      if (query->State() == db::dsEdit || query->State() == db::dsInsert) query->Post();
      if (!query->UpdatesPending()) continue;
      // Cleared per query, so LogInsertedRows logs only this query's inserts.
      FQueryInsertLog.clear();
      LogChangesBeforeApply(*query);
      if (query->ApplyUpdates(0) > 0) CheckRowErrors(*query);
      LogInsertedRows();
    }
    AfterApplyUpdates(AResponse);
    // A caller's transaction is neither committed nor rolled back here.
    if (started) {
      if (AResponse->IsEmpty()) {
        Connection().Commit();
      } else if (Connection().InTransaction()) {
        Connection().Rollback();
      }
    }
    // Runs after the commit, and only when no message was left.
    if (AResponse->IsEmpty()) AfterApplySuccess();
  } catch (const db::CommitOutcomeUnknown&) {
    // The changes may have been stored: not a message, which would say that nothing was.
    throw;
  } catch (const std::exception& e) {
    // Only a transaction started here is rolled back.
    if (started && Connection().InTransaction()) Connection().Rollback();
    // A busy database or a failure of the server is no refusal of this write: it passes as the
    // exception it is, answered as the same failure of a read is.
    ThrowUnlessRefusal(e);
    AResponse->AddError(e.what());
  }
}

void TServiceBase::CheckRowErrors(db::Query& ADataSet) {
  if (!ADataSet.Active()) return;
  // Shows only changed and errored rows to find the first error, then restores the usual view, in
  // which deleted rows are hidden.
  ADataSet.SetFilterChanges(db::rtModified | db::rtInserted | db::rtDeleted | db::rtHasErrors);
  std::optional<db::RowError> error;
  bool deleted = false;
  for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
    if (const db::RowError* row_error = ADataSet.GetRowError()) {
      error = *row_error;
      deleted = ADataSet.GetUpdateStatus() == db::usDeleted;
      break;
    }
  }
  ADataSet.SetFilterChanges(db::rtModified | db::rtInserted | db::rtUnmodified);
  if (!error) return;
  std::string message = error->message;
  // The message is rewritten only for a deleted row with the foreign-key code, and only when the
  // log factory is on.
  if (FLogFactory && deleted && error->code == kForeignKeyViolation) {
    message = ForeignKeyMessage(message);
  }
  // The error keeps its list of codes when there is one, or else its single code.
  if (error->codes.empty()) throw db::DbError(message, error->code);
  throw db::DbError(message, error->codes);
}

std::string TServiceBase::ForeignKeyMessage(const std::string& AError) {
  std::string table = ConstraintObjectName(AError);
  std::string caption = TDataDictionaryImpl::New()->GetTableDescription(table);
  // Falls back to the raw table name when the dictionary has no description.
  if (text::is_blank(caption)) caption = table;
  return "Não é possível excluir este registro, pois ele está relacionado com a(o) \"" +
         text::lower(caption) + "\" do sistema.";
}

void TServiceBase::LogChangesBeforeApply(db::Query& AQuery) {
  if (!FLogFactory || !AQuery.Active()) return;
  int current = AQuery.RecNo();
  // One timestamp is shared by every update and delete of this apply.
  db::DateTime now = db::now_local();
  AQuery.SetFilterChanges(db::rtModified | db::rtDeleted);
  for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
    if (AQuery.GetUpdateStatus() == db::usModified) {
      auto extra = GetLogFields(AQuery);
      FLogFactory->LogFromDataSet(TActionLog::Update, AQuery, extra ? &*extra : nullptr, now);
    } else if (AQuery.GetUpdateStatus() == db::usDeleted) {
      FLogFactory->LogFromDataSet(TActionLog::Delete, AQuery, nullptr, now);
    }
  }
  // Inserted rows are found by walking the restored view by record number; their positions are
  // stored so they can be logged after the apply.
  AQuery.SetFilterChanges(db::rtModified | db::rtInserted | db::rtUnmodified);
  std::vector<int> inserted;
  for (int rec = 1; rec <= AQuery.RecordCount(); ++rec) {
    AQuery.SetRecNo(rec);
    if (AQuery.GetUpdateStatus() == db::usInserted) inserted.push_back(rec);
  }
  if (!inserted.empty()) FQueryInsertLog.emplace_back(&AQuery, std::move(inserted));
  // The cursor goes back to where it was, unless there was no current record.
  if (current > 0) AQuery.SetRecNo(current);
}

void TServiceBase::LogInsertedRows() {
  if (!FLogFactory) return;
  db::DateTime now = db::now_local();
  // Revisits the stored positions, which assumes the apply left the row order unchanged. The list
  // is cleared afterwards so that no row is logged twice.
  for (auto& [query, rows] : FQueryInsertLog) {
    int current = query->RecNo();
    for (int rec : rows) {
      query->SetRecNo(rec);
      FLogFactory->LogFromDataSet(TActionLog::Append, *query, nullptr, now);
    }
    if (current > 0) query->SetRecNo(current);
  }
  FQueryInsertLog.clear();
}

}  // namespace qxb
