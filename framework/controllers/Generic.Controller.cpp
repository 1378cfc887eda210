/*
 * Holds the type-independent halves of the generic catalogue handlers: each takes a service the
 * template has already created, reads the request (headers, query keys, path parameter, body) and
 * writes the answer, leaving errors to exceptions. Field descriptions for the structure answer are
 * built here from each field's type, flags and attributes. Create, update and delete pass the
 * service's result to the response handler and set their success status only when it is valid. The
 * background export alone hands the service over to the shared task pool instead of using it in
 * place.
 */
#include "framework/controllers/Generic.Controller.h"

#include <utility>

#include "framework/utils/text_utils.h"
#include "framework/response/Server.Response.Handler.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/SimNao.Types.h"
#include "framework/utils/task_pool.h"
#include "platform/serialize/dataset_json.h"

namespace qxb::generic_controller {

namespace {

const char kNotFound[] = "Registro não encontrado";
const char kExportsBusy[] = "Há exportações demais em andamento; tente novamente em instantes.";

bool is_numeric(db::FieldType AType) {
  switch (AType) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint:
    case db::ftFloat:
    case db::ftCurrency:
    case db::ftBCD:
    case db::ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// The digits a field of this type keeps; 0 for types without a precision.
int precision_of(db::FieldType AType) {
  switch (AType) {
    case db::ftFloat:
    case db::ftCurrency:
      return 15;
    case db::ftBCD:
    case db::ftFMTBcd:
      return 18;
    default:
      return 0;
  }
}

// displayLabel repeats the field name and autoGenerateValue is always "arNone"; "precision" is
// written only when precision_of is nonzero, e.g. ftBCD gives 18 while ftInteger omits the key.
web::Json describe(const db::Field& AField) {
  web::Json field = web::Json::object();
  field["alignment"] = is_numeric(AField.DataType()) ? "taRightJustify" : "taLeftJustify";
  field["fieldName"] = AField.FieldName();
  field["displayLabel"] = AField.FieldName();
  field["dataType"] = db::field_type_name(AField.DataType());
  field["size"] = AField.Size();
  field["origin"] = AField.Origin();
  if (const int precision = precision_of(AField.DataType())) field["precision"] = precision;
  field["key"] = (AField.ProviderFlags() & db::pfInKey) != 0;
  field["required"] = AField.Required();
  field["visible"] = AField.Visible();
  field["readOnly"] = AField.ReadOnly();
  field["autoGenerateValue"] = "arNone";
  return field;
}

// The user comes only from the session object's "user" member when json_as_text converts it; a
// missing session, a non-object session, a missing member or a rejected value all end in the same
// ValueNotFound exception.
std::string payload_user(const web::Request& ARequest) {
  if (ARequest.session && ARequest.session->is_object()) {
    const auto user = ARequest.session->find("user");
    if (user != ARequest.session->end()) {
      if (const auto text = json_as_text(*user)) return *text;
    }
  }
  throw EJSONException::ValueNotFound("user");
}

// On false the caller returns at once and writes nothing more, so the answer for a rejected result
// is whatever the handler left on AResponse.
bool is_valid(web::Response& AResponse, const ResponsePtr& AResult) {
  return TResponseHandler::New(AResponse)->IsValid(AResult);
}

}  // namespace

std::string accept(const web::Request& ARequest) { return text::trim(ARequest.Header("Accept")); }

bool wants_background_export(const web::Request& ARequest) {
  const auto found = ARequest.query.find("protocolo-processo");
  // Compared with the character TSimNaoHelper gives for TSimNao::Sim; any other value, including
  // an empty one, takes the ordinary listing.
  return found != ARequest.query.end() && found->second == TSimNaoHelper::ToChar(TSimNao::Sim);
}

void send_sql(web::Response& AResponse, const db::Query& AQuery) {
  // The lines as one text without line breaks, as a client pastes it into a single line.
  std::string sql;
  for (const std::string& line : AQuery.SQL().Lines()) {
    // A trailing carriage return is dropped from each line and nothing is inserted between lines:
    // "select *\r" and "from T" give "select *from T".
    sql += (!line.empty() && line.back() == '\r') ? line.substr(0, line.size() - 1) : line;
  }
  AResponse.Send(web::Json{{"sql", sql}});
}

void send_structure(web::Response& AResponse, const db::Query& AQuery) {
  web::Json structure = web::Json::array();
  for (const auto& field : AQuery.Fields()) structure.push_back(describe(*field));
  AResponse.Send(web::Json{{"structure", std::move(structure)}});
}

void start_background_export(std::unique_ptr<TServiceBaseCadastro> AService, web::Request& ARequest,
                             web::Response& AResponse) {
  const std::string user = payload_user(ARequest);
  // The place comes first: a refused export has announced nothing.
  TaskPool::Ticket ticket = TaskPool::Shared().Reserve();
  // An empty ticket means the pool is full; throwing here frees the service through the unique_ptr
  // before any status or body has been set.
  if (!ticket) throw web::HttpException(503, kExportsBusy);
  AResponse.Status(202);
  // The 202 is set first so it stands even when StartProcessJsonFile returns nothing and no body
  // follows.
  if (const auto announcement = AService->StartProcessJsonFile(user)) {
    AResponse.Send(*announcement);
  }
  // Gives back the request's database place before the task is queued, as the header describes.
  AService->LeaveDatabase();
  // The task owns the service; it reads only the context's own copies, never the request.
  TaskPool::Shared().Run(std::move(ticket),
                         [service = std::shared_ptr<TServiceBaseCadastro>(std::move(AService))] {
                           service->ListAllProtocoloProcesso();
                         });
}

void send_list(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse) {
  TQueryParams params = ARequest.query;
  std::string data = serialize::to_json_array_text(AService.ListAll(params, true));
  // The total is read after ListAll has run; the body is joined as text so the serialised rows are
  // not parsed again, e.g. a total of 40 ends the body with ,"records":40}.
  const int records = AService.GetRecordCount();
  AResponse.SendJsonText("{\"data\":" + data + ",\"records\":" + std::to_string(records) + "}");
}

db::Query& found_record(TServiceBaseCadastro& AService, const web::Request& ARequest) {
  db::Query& record = AService.GetById(ARequest.Param("id"), true);
  // The 404 is raised before any caller uses the record, so update and remove never go on to act
  // when GetById finds nothing.
  if (record.IsEmpty()) throw web::HttpException(404, kNotFound);
  return record;
}

void send_found_record(TServiceBaseCadastro& AService, const web::Request& ARequest,
                       web::Response& AResponse) {
  AResponse.SendJsonText(serialize::to_json_object_text(found_record(AService, ARequest)));
}

void append(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse) {
  const std::string_view body = ARequest.body;
  if (text::is_blank(body)) {
    throw web::HttpException(400, "Não foi informado o conteúdo da requisição");
  }
  // Only the first byte chooses the shape: "{" means one record, any other first byte sends the
  // body to the array parser.
  if (body.front() == '{') {
    if (!is_valid(AResponse, AService.Append(TJSONObjectHelper::Parse(body)))) return;
    AResponse.Status(201).SendJsonText(serialize::to_json_object_text(AService.RecordQuery()));
    return;
  }
  std::optional<web::Json> array = TJSONArrayHelper::Parse(body);
  // A body the array parser does not accept yields an empty optional, turned here into an
  // EJSONException.
  if (!array) throw EJSONException("JSON not defined");
  if (!is_valid(AResponse, AService.AppendArray(std::move(*array)))) return;
  AResponse.Status(201).SendJsonText(serialize::to_json_array_text(AService.RecordQuery()));
}

void update(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse) {
  // Called for its 404 and for the GetById it performs; the returned record is not used here.
  found_record(AService, ARequest);
  if (!is_valid(AResponse, AService.Update(TJSONObjectHelper::Parse(ARequest.body)))) return;
  AResponse.Status(204);
}

void remove(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse) {
  found_record(AService, ARequest);
  if (!is_valid(AResponse, AService.Delete())) return;
  AResponse.Status(204);
}

}  // namespace qxb::generic_controller
