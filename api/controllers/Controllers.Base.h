// The one pattern every route handler of the module follows:
//   1. build the request context from the request;
//   2. create the area's service with that context (TServiceBase::Create);
//   3. the service is freed on every way out, exceptions included (it is a unique_ptr);
//   4-6. read the inputs, call the service, hand the JSON answer to the response;
//   7. a GET by key that must find its record answers 404 "Registro não encontrado!";
//   8. a POST answers 400 with the validation messages, or 201 with the stored record.
// Exceptions are never caught here: they reach the exception middleware.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_BASE_H
#define QXB_API_CONTROLLERS_CONTROLLERS_BASE_H

#include <functional>
#include <memory>
#include <utility>

#include "framework/context/Services.Base.Context.Horse.h"
#include "framework/data/services/Services.Base.h"
#include "framework/response/Server.Response.Intf.h"
#include "framework/utils/JSON.Helpers.h"
#include "platform/db/query.h"
#include "platform/web/app.h"

namespace qxb::controllers {

// Wraps `body(service, request, response)` in steps 1 to 3 of the pattern.
template <class TService>
web::Handler ServiceRoute(std::function<void(TService&, web::Request&, web::Response&)> body) {
  return [body = std::move(body)](web::Request& request, web::Response& response) {
    const auto context = TServiceBaseContext::New(request);
    const std::unique_ptr<TService> service = TServiceBase::Create<TService>(context);
    body(*service, request, response);
  };
}

// Every row of `dataset` as a JSON array of objects (or of plain values for a one-field dataset).
void SendList(web::Response& response, db::Query& dataset);
// The current row as a JSON object; {} when there is none.
void SendRecord(web::Response& response, db::Query& dataset);
// The current row as a JSON object; raises 404 "Registro não encontrado!" when there is none.
void SendFoundRecord(web::Response& response, db::Query& dataset);
// After an append: 400 with the messages when `result` holds any, else status 201 and the
// stored record (`record`, its visible fields).
void SendCreated(web::Response& response, const std::shared_ptr<IResponse>& result,
                 db::Query& record);
// After an append that answers no body: 400 with the messages, else status 204.
void SendNoContent(web::Response& response, const std::shared_ptr<IResponse>& result);

// How a successful request POST is answered.
enum class AppendAnswer { Created, NoContent };

// GET at `path` of an employee request kind (a TServiceSolicitacaoBase): qryPesquisa listed by the
// query keys.
template <class TService>
void RequestListRoute(web::App& app, const std::string& path) {
  app.Get(path, ServiceRoute<TService>(
                    [](TService& service, web::Request& request, web::Response& response) {
                      TQueryParams params = request.query;
                      SendList(response, service.ListAll(params, true));
                    }));
}

// POST at `path` of an employee request kind: parses the body as a JSON object (malformed text:
// no object, the loader's error), appends it, and answers 400 with the one message, or 201 with
// the stored record's visible fields without the approval hash (`answer` Created) or 204 without
// a body (NoContent).
template <class TService>
void RequestPostRoute(web::App& app, const std::string& path, AppendAnswer answer) {
  app.Post(path, ServiceRoute<TService>(
                     [answer](TService& service, web::Request& request, web::Response& response) {
                       const auto result = service.Append(TJSONObjectHelper::Parse(request.body));
                       if (answer == AppendAnswer::NoContent) {
                         SendNoContent(response, result);
                       } else {
                         SendCreated(response, result, service.RegistroGravado());
                       }
                     }));
}

// The two routes of a request kind at `path`, list first. A kind with routes of its own between
// them registers the two halves itself.
template <class TService>
void RequestRoutes(web::App& app, const std::string& path, AppendAnswer answer) {
  RequestListRoute<TService>(app, path);
  RequestPostRoute<TService>(app, path, answer);
}

}  // namespace qxb::controllers

#endif
