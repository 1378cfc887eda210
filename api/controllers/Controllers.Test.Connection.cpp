#include "api/controllers/Controllers.Test.Connection.h"

#include "api/services/Services.Test.Connection.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/bulkhead.h"

namespace qxb::controllers::test_connection {

const char* const kTooManyTests =
    "Há testes de conexão demais em andamento; tente novamente em instantes.";

namespace {

// Each test may wait for its whole timeout on an address that does not answer: only a few run at
// once, the rest are turned away without waiting.
constexpr size_t kAtOnce = 4;

Bulkhead& running_tests() {
  static Bulkhead bulkhead(kAtOnce, std::chrono::milliseconds(0));
  return bulkhead;
}

void test_connection(web::Request& request, web::Response& response) {
  const Bulkhead::Slot place(running_tests());
  if (!place) throw web::HttpException(503, kTooManyTests);
  TServiceTestConnection service;
  service.Test(TJSONObjectHelper::Parse(request.body));
  response.Status(204);
}

}  // namespace

void Registry(web::App& app) { app.Post("/test/connection", test_connection); }

}  // namespace qxb::controllers::test_connection
