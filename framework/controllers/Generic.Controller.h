// TGenericController<T>: the five REST routes of any catalogue service (a TServiceBaseCadastro
// descendant) without a controller of its own: list with filters, paging and a total, read one by
// key, create one or many, update and delete.
#ifndef QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_H
#define QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_H

#include <memory>
#include <string>

#include "framework/context/Services.Base.Context.Horse.h"
#include "framework/controllers/Generic.Controller.Utils.h"
#include "framework/data/services/Services.Base.Cadastro.h"
#include "platform/web/app.h"

namespace qxb {

// The routes a registration can choose, by bit number.
enum class TGenericRoute : unsigned {
  ListAll = 0,
  GetById = 1,
  Append = 2,
  Update = 3,
  Delete = 4
};
// A set of TGenericRoute bits; all five is 31.
using TGenericRoutes = unsigned;
constexpr TGenericRoutes GenericRouteBit(TGenericRoute ARoute) {
  return 1u << static_cast<unsigned>(ARoute);
}
constexpr TGenericRoutes kAllGenericRoutes = 31;

// The parts of the handlers that do not depend on the service's type. Each raises the framework
// exception for the 404 and the blank-body 400; parser, loader and database-read errors pass
// through to the exception middleware.
namespace generic_controller {

inline constexpr char kMediaTypeSql[] = "application/vnd.quarvale.sql";
inline constexpr char kMediaTypeFields[] = "application/vnd.quarvale.fields";

// The "Accept" header (name in any case), trimmed.
std::string accept(const web::Request& ARequest);
// True when the query key "protocolo-processo" is exactly "S".
bool wants_background_export(const web::Request& ARequest);
// {"sql": the query's declared SQL with its lines joined without a separator}.
void send_sql(web::Response& AResponse, const db::Query& AQuery);
// {"structure": one description object per field of the query, in field order}.
void send_structure(web::Response& AResponse, const db::Query& AQuery);
// 202 with the service's process announcement (none: no body); the service moves to a task of
// the shared pool that runs its background export and then frees it. Throws EJSONException when
// the token payload has no "user", and web::HttpException 503 at once when the pool holds as many
// exports as it takes (TaskPool::Capacity); the service is freed then. The service gives back the
// request's place in the database bulkhead: the export takes its own when it runs.
void start_background_export(std::unique_ptr<TServiceBaseCadastro> AService, web::Request& ARequest,
                             web::Response& AResponse);
// {"data": the rows of ListAll over the request's query keys, "records": the total}.
void send_list(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse);
// GetById on the path parameter "id", opened; 404 "Registro não encontrado" when there is none.
db::Query& found_record(TServiceBaseCadastro& AService, const web::Request& ARequest);
// The record of found_record as a JSON object.
void send_found_record(TServiceBaseCadastro& AService, const web::Request& ARequest,
                       web::Response& AResponse);
// POST: 201 with the stored record (object body) or records (any other body), else 400.
void append(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse);
// PUT and DELETE on the record found by found_record: 204 without a body, else 400.
void update(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse);
void remove(TServiceBaseCadastro& AService, web::Request& ARequest, web::Response& AResponse);

}  // namespace generic_controller

template <class T>
class IGenericController {
 public:
  virtual ~IGenericController() = default;
  // Registers all five routes on NormalizePath(APath) and its key path (+ "/:id").
  virtual void Registry(web::App& AApp, const std::string& APath) = 0;
  // Registers the chosen routes, in the order ListAll, GetById, Append, Update, Delete.
  virtual void Registry(web::App& AApp, const std::string& APath, TGenericRoutes ARoutes) = 0;
};

// Stateless; its handlers may run on many threads at once, each request creating its own T
// (made with TServiceBase::Create and the request's context) and freeing it on every way out,
// except on the background-export path, where a pool task takes it over.
template <class T>
class TGenericController final : public IGenericController<T> {
 public:
  static std::shared_ptr<IGenericController<T>> New() {
    return std::make_shared<TGenericController<T>>();
  }

  void Registry(web::App& AApp, const std::string& APath) override {
    Registry(AApp, APath, kAllGenericRoutes);
  }

  void Registry(web::App& AApp, const std::string& APath, TGenericRoutes ARoutes) override {
    const std::string base = TGenericControllerUtils::New()->NormalizePath(APath);
    const std::string key_path = base + "/:id";
    const auto chosen = [ARoutes](TGenericRoute ARoute) {
      return (ARoutes & GenericRouteBit(ARoute)) != 0;
    };
    if (chosen(TGenericRoute::ListAll)) AApp.Get(base, DoListAll);
    if (chosen(TGenericRoute::GetById)) AApp.Get(key_path, DoGetById);
    if (chosen(TGenericRoute::Append)) AApp.Post(base, DoAppend);
    if (chosen(TGenericRoute::Update)) AApp.Put(key_path, DoUpdate);
    if (chosen(TGenericRoute::Delete)) AApp.Delete(key_path, DoDelete);
  }

  static void DoListAll(web::Request& ARequest, web::Response& AResponse) {
    namespace gc = generic_controller;
    std::unique_ptr<T> service = NewService(ARequest);
    if (gc::wants_background_export(ARequest)) {
      gc::start_background_export(std::move(service), ARequest, AResponse);
      return;
    }
    const std::string accept = gc::accept(ARequest);
    if (accept == gc::kMediaTypeSql) {
      gc::send_sql(AResponse, service->SearchQuery());
    } else if (accept == gc::kMediaTypeFields) {
      gc::send_structure(AResponse, service->RecordQuery());
    } else {
      gc::send_list(*service, ARequest, AResponse);
    }
  }

  static void DoGetById(web::Request& ARequest, web::Response& AResponse) {
    namespace gc = generic_controller;
    std::unique_ptr<T> service = NewService(ARequest);
    if (gc::accept(ARequest) == gc::kMediaTypeSql) {
      gc::send_sql(AResponse, service->RecordQuery());
      return;
    }
    gc::send_found_record(*service, ARequest, AResponse);
  }

  static void DoAppend(web::Request& ARequest, web::Response& AResponse) {
    generic_controller::append(*NewService(ARequest), ARequest, AResponse);
  }
  static void DoUpdate(web::Request& ARequest, web::Response& AResponse) {
    generic_controller::update(*NewService(ARequest), ARequest, AResponse);
  }
  static void DoDelete(web::Request& ARequest, web::Response& AResponse) {
    generic_controller::remove(*NewService(ARequest), ARequest, AResponse);
  }

 private:
  static std::unique_ptr<T> NewService(web::Request& ARequest) {
    return TServiceBase::Create<T>(TServiceBaseContext::New(ARequest));
  }
};

namespace controllers::generic {

// Registers the five routes of TGenericController<T> on `APath` ("tipo/ocorrencia"). Call once,
// at start-up.
template <class T>
void Registry(web::App& AApp, const std::string& APath) {
  TGenericController<T>::New()->Registry(AApp, APath);
}

}  // namespace controllers::generic

}  // namespace qxb

#endif  // QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_H
