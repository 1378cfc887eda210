#include "api/controllers/Controllers.Test.Connection.h"

#include "api/services/Services.Test.Connection.h"
#include "framework/utils/JSON.Helpers.h"

namespace qxb::controllers::test_connection {
namespace {

void test_connection(web::Request& request, web::Response& response) {
  TServiceTestConnection service;
  service.Test(TJSONObjectHelper::Parse(request.body));
  response.Status(204);
}

}  // namespace

void Registry(web::App& app) { app.Post("/test/connection", test_connection); }

}  // namespace qxb::controllers::test_connection
