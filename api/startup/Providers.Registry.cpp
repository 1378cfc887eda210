#include "api/startup/Providers.Registry.h"

#include <memory>
#include <string>

#include "framework/controllers/Generic.Controller.Log.h"
#include "framework/controllers/Generic.Controller.Ping.h"
#include "framework/middleware/Horse.Middlewares.CORS.h"
#include "framework/middleware/Horse.Middlewares.JWT.h"
#include "framework/remote/Base.URL.h"
#include "framework/utils/Utils.IOUtils.h"
#include "platform/web/access_log.h"
#include "platform/web/middlewares.h"

namespace qxb {
namespace {

std::shared_ptr<web::AccessLogWriter>& access_log() {
  static std::shared_ptr<web::AccessLogWriter> writer;
  return writer;
}

// The module's file name without folder and extension: "qxb" for /opt/qxb/bin/qxb.so.
std::string module_base_name() {
  std::string name = TIOUtils::GetApplicationName();
  name = name.substr(name.find_last_of('/') + 1);
  return name.substr(0, name.find('.'));
}

}  // namespace

web::App& ModuleApp() {
  static web::App app;
  return app;
}

void Routes() {
  web::App& app = ModuleApp();
  web::Middleware cors = CORS();
  app.router().SetPrefix("/api/qxb");
  web::Middleware token = JWT(TBaseURL::Auth(true, false),
                              {"/api/qxb/ping", "/api/qxb/test/connection"}, 6);
  access_log() = std::make_shared<web::AccessLogWriter>(TIOUtils::GetApplicationPath() + "logs",
                                                        module_base_name());

  // The order is the order in which they run on every request.
  app.Use(web::JsonBodies("UTF-8"));
  app.Use(web::HandleException());
  app.Use(web::AccessLogger(access_log()));
  app.Use(std::move(cors));
  app.Use(std::move(token));

  TGenericLogController::New()->Registry(app, "log");
  TGenericPingController::New()->Registry(app, "ping");
}

void StopRoutes() {
  if (access_log()) access_log()->Stop();
}

}  // namespace qxb
