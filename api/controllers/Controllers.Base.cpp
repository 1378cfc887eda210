/*
 * Implements the answer helpers that route handlers call. The list and record senders turn a
 * dataset into JSON text. The append answers first pass the service result to a TResponseHandler
 * built on the same response, and only then set 201 or 204.
 */
#include "api/controllers/Controllers.Base.h"

#include "framework/response/Server.Response.Handler.h"
#include "platform/serialize/dataset_json.h"

namespace qxb::controllers {

void SendList(web::Response& response, db::Query& dataset) {
  response.SendJsonText(serialize::to_json_array_text(dataset));
}

void SendRecord(web::Response& response, db::Query& dataset) {
  response.SendJsonText(serialize::to_json_object_text(dataset));
}

void SendFoundRecord(web::Response& response, db::Query& dataset) {
  if (dataset.IsEmpty()) throw web::HttpException(404, "Registro não encontrado!");
  SendRecord(response, dataset);
}

void SendCreated(web::Response& response, const std::shared_ptr<IResponse>& result,
                 db::Query& record) {
  // When IsValid fails, the answer is left to the handler built on this response, and returning
  // here keeps 201 from replacing it.
  if (!TResponseHandler::New(response)->IsValid(result)) return;
  response.Status(201);
  SendRecord(response, record);
}

void SendNoContent(web::Response& response, const std::shared_ptr<IResponse>& result) {
  if (!TResponseHandler::New(response)->IsValid(result)) return;
  response.Status(204);
}

}  // namespace qxb::controllers
