/*
 * Builds change-log records and writes them through the statement and parameter names that the
 * ILogDataBase store supplies. Each record carries a header (date, time, user, action and host
 * data in its JSON) and an "alteracoes" array of {campo, valor[, novo], textArea} entries.
 * LogFromParams builds a record, numbers it from GEN_GR_LOG and writes it at once. LogFromDataSet
 * writes Login and Logout at once and queues every other record in FLogs until Save. Save and
 * SaveLogs send every row in one array DML execution. The connection, store and data dictionary
 * must be set before any logging call; a default user exists from construction.
 */
#include "framework/audit/Log.h"

#include <map>

#include "framework/data/DataSet.Factory.h"
#include "framework/data/Generator.Factory.h"
#include "framework/data/Utils.DataSetUtils.h"
#include "framework/utils/text_utils.h"
#include "framework/params/ExpressionLanguage.Types.h"

namespace qxb {

namespace {

using Json = web::Json;

using text::split;

// Memo-like columns whose values the log viewer shows in a text area.
bool is_text_area(const std::string& column) {
  // The comparison ignores letter case, so "JSON_RAS" also counts.
  std::string name = text::lower(column);
  return name == "json_ras" || name == "texto_ftr";
}

std::string json_text(const Json& value) {
  // Passes the replace error handler, so invalid UTF-8 in a value is substituted rather than
  // making dump throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json entry(const std::string& campo, const std::string& valor, bool text_area) {
  return Json{{"campo", campo}, {"valor", valor}, {"textArea", text_area}};
}

std::string as_text(const db::Value& value) {
  // Formats the value's string form as a string field, whatever the source type was.
  return TDataSetUtils::FormatLogValue(db::ftString, db::Value(value.as_string()));
}

// One entry of a "fields" query key: column,operator[,value...].
Json filter_entry(const std::string& piece) {
  std::vector<std::string> parts = split(piece, ',');
  std::string op = parts.size() > 1 ? parts[1] : "";
  std::string values;
  // For "nome,eq,a,b", parts are [nome, eq, a, b], op is "eq" and values becomes "a, b". Only
  // parts after the second are joined, each after the first preceded by ", ".
  for (size_t i = 2; i < parts.size(); ++i) values += (i > 2 ? ", " : "") + parts[i];
  // The entry's valor is the operator's description, a space and the values. A piece with no comma
  // gives an empty op and empty values.
  std::string caption = TCondicaoFiltroHelper::Description(TCondicaoFiltroHelper::FromString(op));
  return entry(parts[0], caption + " " + values, false);
}

bool writes_at_once(TActionLog action) {
  // These two actions carry no row data and are never queued.
  return action == TActionLog::Login || action == TActionLog::Logout;
}

std::string table_name_of(db::Query& query) {
  std::string name = TDataSetUtils::GetTableNameByQuery(query);
  // A query written against the "&TABELA" macro (in any letter case) has no real table name, so
  // the macro's raw text names the table instead.
  if (text::upper(name) == "&TABELA") name = query.MacroByName("TABELA").raw;
  return name;
}

std::map<std::string, std::string> captions_of(db::Query& attributes) {
  std::map<std::string, std::string> captions;
  for (attributes.First(); !attributes.Eof(); attributes.Next()) {
    std::string caption = attributes.FieldByName("descricao_atr").AsString();
    // A blank caption is skipped, so the field name stands in for it later. On a duplicate
    // attribute name, emplace keeps the first caption.
    if (!text::is_blank(caption)) {
      captions.emplace(attributes.FieldByName("nome_atr").AsString(), caption);
    }
  }
  return captions;
}

}  // namespace

ILogFactory& TLogFactory::SetLogDataBase(ILogDataBasePtr ALogDataBase) {
  FLogDataBase = std::move(ALogDataBase);
  return *this;
}

ILogFactory& TLogFactory::SetConnection(db::Connection* AConnection) {
  FConnection = AConnection;
  return *this;
}

ILogFactory& TLogFactory::SetDataDictionary(IDataDictionaryPtr ADataDictionary) {
  FDataDictionary = std::move(ADataDictionary);
  return *this;
}

ILogFactory& TLogFactory::SetUser(std::unique_ptr<TUserLog> AUser) {
  FUser = std::move(AUser);
  return *this;
}

void TLogFactory::FillLogHeader(TLog& ALog, TActionLog AAction, const db::DateTime& ADate) const {
  // Data, Hora and Usuario go to their own insert parameters; everything else lands in the JSON.
  // FUser must not be null, which the default in the header ensures until SetUser passes null.
  ALog.Data = TUserLog::GetDate(ADate);
  ALog.Hora = TUserLog::GetTime(ADate);
  ALog.Usuario = FUser->UserName;
  ALog.Log["acao"] = ord(AAction);
  ALog.Log["computador"] = FUser->HostName;
  ALog.Log["ip"] = FUser->HostIP;
  ALog.Log["usuarioWindows"] = FUser->HostUserName;
  ALog.Log["usuarioSistema"] = FUser->Name;
  ALog.Log["loginSistema"] = FUser->UserName;
  ALog.Log["data"] = TUserLog::GetDateTime(ADate);
}

void TLogFactory::Save() {
  std::vector<const TLog*> logs;
  // Writes all queued records in a single batch through SaveLogs.
  for (const auto& log : FLogs) logs.push_back(log.get());
  SaveLogs(logs);
}

int64_t TLogFactory::LogFromParams(TActionLog AAction,
                                   const std::map<std::string, std::string>& AParams,
                                   const db::DateTime& ADate) {
  TLog log;
  FillLogHeader(log, AAction, ADate);
  // The id comes from the GEN_GR_LOG generator. SaveLogs binds it only when it is greater than 0.
  log.Id = static_cast<int>(
      TGenIdFactory::GetInstance(FConnection)->Generator("GEN_GR_LOG")->NextValue(1));
  log.Acao = AAction;
  Json changes = Json::array();
  // The map iterates in key order, so entries appear sorted by parameter name.
  for (const auto& [key, value] : AParams) {
    if (text::lower(key) != "fields") {
      changes.push_back(entry(key, as_text(db::Value(value)), false));
      continue;
    }
    // A "fields" key (in any case) holds ';'-separated filter pieces. Empty pieces, such as after
    // a trailing ';', are dropped.
    for (const std::string& piece : split(value, ';')) {
      if (!piece.empty()) changes.push_back(filter_entry(piece));
    }
  }
  log.Log["alteracoes"] = std::move(changes);
  SaveLogs({&log});
  // Kept for GetJSONLastLog; only this path sets it.
  FJSONLastLog = json_text(log.Log);
  return log.Id;
}

void TLogFactory::LogFromDataSet(TActionLog AAction, db::Query& ADataSet,
                                 const std::vector<TLogField>* AFields, const db::DateTime& ADate) {
  // Login and Logout get a header-only record with no table and no changes, written immediately.
  if (writes_at_once(AAction)) {
    TLog log;
    FillLogHeader(log, AAction, ADate);
    log.Acao = AAction;
    SaveLogs({&log});
    return;
  }
  FLogs.push_back(CreateLogFromDataSet(AAction, ADataSet, AFields, ADate));
}

std::unique_ptr<TLog> TLogFactory::CreateLogFromDataSet(TActionLog AAction, db::Query& ADataSet,
                                                        const std::vector<TLogField>* AFields,
                                                        const db::DateTime& ADate) {
  auto log = std::make_unique<TLog>();
  // An Update in which no logged field changed yields a bare record with no header, table or
  // entries.
  if (!HasChangedFields(AAction, ADataSet)) return log;
  FillLogHeader(*log, AAction, ADate);
  std::string table = table_name_of(ADataSet);
  log->Tabela = FDataDictionary->GetTableId(table);
  log->NomeTabela = table;
  log->Acao = AAction;

  Json changes = Json::array();
  // Caller-supplied fields come first, captioned through the dictionary by their own table and
  // name. A null list counts as empty.
  for (const TLogField& field : AFields ? *AFields : std::vector<TLogField>{}) {
    changes.push_back(entry(FDataDictionary->GetAttributeCaption(field.TableName, field.Name),
                            as_text(db::Value(field.Value)), is_text_area(field.Name)));
  }
  auto attributes = FDataDictionary->GetTableAttributes(log->Tabela);
  std::map<std::string, std::string> captions = captions_of(*attributes);
  for (const auto& field : ADataSet.Fields()) {
    if (IgnoreField(*field)) continue;
    const std::string& name = field->FieldName();
    auto caption_it = captions.find(name);
    std::string caption = caption_it == captions.end() ? name : caption_it->second;
    bool text_area = is_text_area(name);
    db::FieldType type = field->DataType();
    // Every action other than Update logs every non-ignored field with its current value.
    if (AAction != TActionLog::Update) {
      changes.push_back(
          entry(caption, TDataSetUtils::FormatLogValue(type, field->AsValue()), text_area));
    } else if (field->AsValue() != field->OldValue()) {
      changes.push_back(Json{{"campo", caption},
                             {"valor", TDataSetUtils::FormatLogValue(type, field->OldValue())},
                             {"novo", TDataSetUtils::FormatLogValue(type, field->AsValue())},
                             {"textArea", text_area}});
    } else if (field->ProviderFlags() & db::pfInKey) {
      changes.push_back(entry(caption, as_text(field->AsValue()), text_area));
    }
  }
  log->Log["alteracoes"] = std::move(changes);
  return log;
}

bool TLogFactory::HasChangedFields(TActionLog AAction, const db::Query& ADataSet) {
  // Only Update can be change-free; every other action always counts as changed.
  if (AAction != TActionLog::Update) return true;
  for (const auto& field : ADataSet.Fields()) {
    if (!IgnoreField(*field) && field->AsValue() != field->OldValue()) return true;
  }
  return false;
}

bool TLogFactory::IgnoreField(const db::Field& AField) {
  // Blobs and fields whose kind is not fkData are never logged.
  if (AField.DataType() == db::ftBlob || AField.Kind() != db::fkData) return true;
  // A field with no provider flags is never logged.
  if (AField.ProviderFlags() == 0) return true;
  for (const std::string& part : FLogDataBase->IgnoredFieldNames()) {
    // Each listed name matches as a case-sensitive substring of the field name. Empty entries are
    // skipped because find("") would match every field.
    if (!part.empty() && AField.FieldName().find(part) != std::string::npos) return true;
  }
  return false;
}

void TLogFactory::SaveLogs(const std::vector<const TLog*>& ALogs) {
  if (ALogs.empty()) return;
  auto query = TDataSetFactory::GetInstance(FConnection)->NewCachedQuery(FLogDataBase->InsertSQL());
  std::string id_param = FLogDataBase->IdParamName();
  // The id parameter is bound only when the store names one and the insert statement actually has
  // it.
  bool has_id = !text::is_blank(id_param) && query->FindParam(id_param) != nullptr;
  for (const TLog* log : ALogs) {
    std::string json = json_text(log->Log);
    // A record whose JSON text is empty or "{}" is not written, unless it is a Login or Logout.
    if ((json.empty() || json == "{}") && !writes_at_once(log->Acao)) continue;
    // Each record adds one row to the parameter arrays, and row is that new row's index.
    size_t row = static_cast<size_t>(TDataSetUtils::IncArraySize(*query, 1));
    if (has_id) {
      // Cleared first so a record with Id 0 (every queued dataset record) stores null rather than
      // a value left from another row.
      query->ParamByName(id_param).Clear(row);
      if (log->Id > 0) query->ParamByName(id_param).SetValue(row, db::Value(int64_t{log->Id}));
    }
    query->ParamByName(FLogDataBase->DateParamName()).SetValue(row, db::Value(log->Data));
    query->ParamByName(FLogDataBase->TimeParamName()).SetValue(row, db::Value(log->Hora));
    query->ParamByName(FLogDataBase->UserParamName()).SetValue(row, db::Value(log->Usuario));
    query->ParamByName(FLogDataBase->ActionParamName()).SetValue(row, db::Value(ord(log->Acao)));
    db::Param& table = query->ParamByName(FLogDataBase->TableParamName());
    // The table stays null for records without a table name, such as Login and Logout. Otherwise
    // it is stored upper-cased.
    table.Clear(row);
    if (!text::is_blank(log->NomeTabela))
      table.SetValue(row, db::Value(text::upper(log->NomeTabela)));
    query->ParamByName(FLogDataBase->JSONParamName()).SetValue(row, db::Value(json));
  }
  // Every row built above goes to the database in this one execution.
  TDataSetUtils::ExecutarArrayDML(*query, "");
}

}  // namespace qxb
