/*
 * Registers the ping route: a GET on the normalised path whose handler ignores the request and
 * answers the status object of the process-wide TQuarvale instance.
 */
#include "framework/controllers/Generic.Controller.Ping.h"

#include "framework/controllers/Generic.Controller.Utils.h"
#include "framework/controllers/Quarvale.API.Status.h"

namespace qxb {

std::shared_ptr<IGenericPingController> TGenericPingController::New() {
  return std::make_shared<TGenericPingController>();
}

void TGenericPingController::Registry(web::App& AApp, const std::string& APath) {
  AApp.Get(TGenericControllerUtils::New()->NormalizePath(APath),
           [](web::Request&, web::Response& response) {
             response.Send(TQuarvale::GetInstance().GetStatus());
           });
}

}  // namespace qxb
