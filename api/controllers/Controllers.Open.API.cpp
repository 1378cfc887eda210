#include "api/controllers/Controllers.Open.API.h"

#include <stdexcept>
#include <string>

#include "api/providers/embedded_resources.h"

namespace qxb::controllers::open_api {

namespace {

// Looked up once: the build embeds the document, so a module without it is a build fault that
// start-up reports.
std::string_view document() {
  const auto bytes = find_embedded_resource("openapi");
  if (!bytes) throw std::runtime_error("the module carries no OpenAPI description");
  return *bytes;
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/openapi.json", [text = document()](web::Request&, web::Response& response) {
    response.SendBytes(std::string(text), "application/json; charset=UTF-8");
  });
}

}  // namespace qxb::controllers::open_api
