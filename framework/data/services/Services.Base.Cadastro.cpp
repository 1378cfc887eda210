/*
 * Implements the record service on top of the base write path. ListAll sets up the search and
 * count queries from the request's query keys. GetById narrows qryCadastro, and recursively its
 * details, to one key value through a named parameter. The write methods build a response and hand
 * qryCadastro to AppendRecord, UpdateRecord or ApplyUpdatesInTransaction, and the constructor
 * makes FillAuditFields run on every post of qryCadastro. ListAllProtocoloProcesso chains ListAll,
 * GetRecordCount and a file write into one background export.
 */
#include "framework/data/services/Services.Base.Cadastro.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "framework/response/Server.Response.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/text_utils.h"
#include "platform/serialize/dataset_json.h"
#include "platform/web/json_writer.h"

namespace qxb {

namespace {

// Builds the clause for one key, with a parameter named after the key; its leading word comes from
// TDataSetUtils::WhereAnd on the current SQL. For key "COD" the text ends in " COD = :COD".
std::string key_condition(const std::string& sql, const std::string& key) {
  return TDataSetUtils::WhereAnd(sql) + " " + key + " = :" + key;
}

// Separates names with ';' and adds no leading separator: {"A","B"} gives "A;B", and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ";") + name;
  return out;
}

// Creates or truncates the file; failing to open or to flush raises std::runtime_error naming the
// path, which ListAllProtocoloProcesso passes to EndProcess.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create file \"" + path + "\"");
  out << content;
  if (!out.flush()) throw std::runtime_error("Cannot write file \"" + path + "\"");
}

}  // namespace

TServiceBaseCadastro::TServiceBaseCadastro()
    : qryCadastro(DeclareQuery("qryCadastro")),
      qryRecordCount(DeclareQuery("qryRecordCount")),
      qryPesquisa(DeclareQuery("qryPesquisa")) {
  // Every post of qryCadastro, including the loader's and the callback's, restamps the audit
  // columns before the row enters the cache.
  qryCadastro.BeforePost = [this](db::Query& query) { FillAuditFields(query); };
  // GetRecordCount reads this field by the name "COUNT".
  qryRecordCount.AddField("COUNT", db::ftLargeint);
}

void TServiceBaseCadastro::GetQuerysNotInSchemaAdapter(TFDQuerys& AQuerys) {
  // The base's exclusions come first; the count and search queries are then kept out of the schema
  // adapter, so applying it never touches them.
  TServiceBase::GetQuerysNotInSchemaAdapter(AQuerys);
  AQuerys.push_back(&qryRecordCount);
  AQuerys.push_back(&qryPesquisa);
}

db::Query& TServiceBaseCadastro::ListAll(TQueryParams& AParams, bool AOpen) {
  ParamsHandler().Query(qryPesquisa).QueryParams(AParams).SetPagination().HandlerParams();
  // The count query skips SetPagination, so its total covers every matching row rather than one
  // page.
  ParamsHandler()
      .Query(qryRecordCount)
      .QueryParams(AParams)
      .HandlerParamsFields()
      .HandlerParamsCommands();
  if (AOpen) qryPesquisa.Open();
  return qryPesquisa;
}

int TServiceBaseCadastro::GetRecordCount() {
  // Answers 0 without touching the database when the request asked to ignore the count. Closing
  // first makes Open rerun the count with the current parameters.
  if (IgnorarRecordCount()) return 0;
  qryRecordCount.Close();
  qryRecordCount.Open();
  return qryRecordCount.FieldByName("COUNT").AsInteger();
}

db::Query& TServiceBaseCadastro::GetById(const std::string& AValue, bool AOpen) {
  std::string key = TDataSetUtils::GetKeyField(qryCadastro);
  // The condition is added only while the query is closed; an open query keeps its SQL, and the
  // Close and new parameter value below re-target it.
  if (!qryCadastro.Active()) qryCadastro.SQL().Add(key_condition(qryCadastro.SQL().Text(), key));
  qryCadastro.Close();
  qryCadastro.ParamByName(key).SetValue(db::Value(AValue));
  if (AOpen) qryCadastro.Open();
  // An empty key name makes each detail use its own master fields.
  FilterDetailsByKey(qryCadastro, "", AValue, AOpen);
  return qryCadastro;
}

void TServiceBaseCadastro::FilterDetailsByKey(db::Query& ADataSet, const std::string& AKeyName,
                                              const std::string& AValue, bool AOpen) {
  TFDQuerys not_filtered;
  GetQuerysNotFilteredByKey(not_filtered);
  for (db::Query* detail : ADataSet.Details()) {
    // A memory table is skipped together with its own details, since the recursion below is never
    // reached for it.
    if (IsMemTable(*detail)) continue;
    // With no key from the caller, the detail's master fields are the key: {"COD"} gives "COD".
    // Nested details then receive this same name, not their own master fields.
    std::string key = text::is_blank(AKeyName) ? join(detail->MasterFields()) : AKeyName;
    bool listed = std::find(not_filtered.begin(), not_filtered.end(), detail) != not_filtered.end();
    // An open detail, or one listed by GetQuerysNotFilteredByKey, keeps its SQL and parameter, but
    // its own details are still visited.
    if (!detail->Active() && !listed) {
      std::string condition = key_condition(detail->SQL().Text(), key);
      // A "filters" macro receives the condition in its raw text instead of a new SQL line.
      if (db::Macro* filters = detail->FindMacro("filters")) {
        filters->raw += " " + condition;
      } else {
        detail->SQL().Add(condition);
      }
      detail->Close();
      detail->ParamByName(key).SetValue(db::Value(AValue));
      if (AOpen) detail->Open();
    }
    FilterDetailsByKey(*detail, key, AValue, AOpen);
  }
}

ResponsePtr TServiceBaseCadastro::Append(std::optional<web::Json> AJSON,
                                         const Callback& ACallback) {
  ResponsePtr response = TResponse::New();
  AppendRecord(qryCadastro, std::move(AJSON), response, true, ACallback);
  return response;
}

ResponsePtr TServiceBaseCadastro::AppendArray(web::Json AJSON, const Callback& ACallback) {
  ResponsePtr answer = TResponse::New();
  // Only a transaction started by this call is ended here; inside a caller's transaction the
  // outcome is left to the caller.
  bool started = !Connection().InTransaction();
  if (started) Connection().StartTransaction();
  auto finish = [&] {
    if (!started || !Connection().InTransaction()) return;
    // An empty answer means every element passed, so commit. A refusal was copied into answer, so
    // roll back.
    if (answer->IsEmpty()) {
      Connection().Commit();
    } else {
      Connection().Rollback();
    }
  };
  try {
    for (size_t i = 0; i < AJSON.size(); ++i) {
      // A non-object element raises before it is loaded, and the catch below ends the transaction
      // and rethrows.
      if (!AJSON[i].is_object()) throw EInvalidCast();
      ResponsePtr response = TResponse::New();
      // Only the last element gets AApply true, so all cached rows are applied together once, and
      // an apply failure comes back as that element's messages. With an empty array nothing is
      // appended and finish commits.
      AppendRecord(qryCadastro, AJSON[i], response, i + 1 == AJSON.size(), ACallback);
      if (response->HasMessages()) {
        answer = response;
        break;
      }
    }
  } catch (...) {
    // Nothing of a write that failed is kept (a failure of the server passes as itself).
    if (started && Connection().InTransaction()) Connection().Rollback();
    throw;
  }
  finish();
  return answer;
}

ResponsePtr TServiceBaseCadastro::Update(std::optional<web::Json> AJSON) {
  ResponsePtr response = TResponse::New();
  UpdateRecord(qryCadastro, std::move(AJSON), response);
  return response;
}

ResponsePtr TServiceBaseCadastro::Delete() {
  ResponsePtr response = TResponse::New();
  ValidateDelete(response);
  // A validation message stops the delete before the row leaves the cache.
  if (!response->IsEmpty()) return response;
  qryCadastro.Delete();
  // Applies only qryCadastro, even when the service has a schema adapter.
  ApplyUpdatesInTransaction({&qryCadastro}, nullptr, response);
  return response;
}

void TServiceBaseCadastro::FillAuditFields(db::Query& AQuery) {
  bool inserting = AQuery.State() == db::dsInsert;
  // A login is written only when the context carries a payload.
  bool has_payload = Context() && Context()->Payload() != nullptr;
  for (const auto& field : AQuery.Fields()) {
    const std::string& origin = field->Origin();
    bool date_inc = text::starts_with(origin, "DTA_INC_");
    bool login_inc = text::starts_with(origin, "LOGIN_INC_");
    if (date_inc || login_inc) {
      // On edit, the insert stamps are put back to their stored value, so a body cannot change
      // them; a null old value leaves the field as loaded.
      if (!inserting) {
        if (!field->OldValue().is_null()) field->SetValue(field->OldValue());
      } else if (date_inc) {
        field->SetValue(db::Value(db::now_local()));
      } else if (has_payload) {
        field->SetValue(db::Value(Context()->LoggedUser()));
      }
    } else if (text::starts_with(origin, "DTA_ALT_")) {
      // The alteration date is cleared on insert and set to now on any other post.
      field->SetValue(inserting ? db::Value() : db::Value(db::now_local()));
    } else if (text::starts_with(origin, "LOGIN_ALT_")) {
      // The alteration login is set only on edit with a payload, and cleared otherwise.
      bool stamp = !inserting && has_payload;
      field->SetValue(stamp ? db::Value(Context()->LoggedUser()) : db::Value());
    }
  }
}

std::string TServiceBaseCadastro::LoggedUserOrEmpty() const {
  // Returns empty with no context or when LoggedUser throws, so EndProcess always gets a value.
  if (!Context()) return "";
  try {
    return Context()->LoggedUser();
  } catch (const std::exception&) {
    return "";
  }
}

void TServiceBaseCadastro::ListAllProtocoloProcesso() {
  try {
    HoldDatabase();
    // Without a context the export lists with no query keys.
    TQueryParams params = Context() ? Context()->QueryParams() : TQueryParams{};
    ListAll(params, true);
    web::Json result = web::Json::object();
    result["data"] = serialize::to_json_array(qryPesquisa);
    // The count runs after ListAll, so it uses the filters that ListAll applied to qryRecordCount.
    result["records"] = GetRecordCount();
    write_file(Path(), web::ToJsonText(result));
    EndProcess(LoggedUserOrEmpty(), "");
  } catch (const std::exception& e) {
    // Only std::exception is turned into the EndProcess message; other exception types leave this
    // method.
    EndProcess(LoggedUserOrEmpty(), e.what());
  }
}

}  // namespace qxb
