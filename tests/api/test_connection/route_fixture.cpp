/*
 * Runs the connection-test route in process. The constructor builds an application with the
 * "/api/qxb" prefix, JSON bodies read as UTF-8, the exception handler and the controller's routes.
 * Post hands a built request straight to that application, with no socket.
 */
#include "tests/api/test_connection/route_fixture.h"

#include "api/controllers/Controllers.Test.Connection.h"
#include "platform/web/middlewares.h"

namespace qxb::testing {

TestConnectionRoute::TestConnectionRoute() {
  app_.router().SetPrefix("/api/qxb");
  app_.Use(web::JsonBodies("UTF-8"));
  app_.Use(web::HandleException());
  controllers::test_connection::Registry(app_);
}

web::Response TestConnectionRoute::Post(const std::string& body,
                                        const std::string& content_type) const {
  web::Request request;
  request.method = "POST";
  request.path = "/api/qxb/test/connection";
  request.body = body;
  // An empty content type sends no header at all, which is how tests post a body with no type.
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
  web::Response response;
  app_.Handle(request, response);
  return response;
}

std::string error_text(const web::Response& response) {
  // The body is parsed without throwing, so a body that is not JSON is not an object and comes
  // back whole.
  const web::Json body = web::Json::parse(response.body, nullptr, false);
  if (body.is_object() && body.contains("error")) return body["error"].get<std::string>();
  return response.body;
}

}  // namespace qxb::testing
