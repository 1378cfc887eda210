// The module's route table and the OpenAPI description it answers list the same routes: a route
// added without its description, or a description of a route that is gone, fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "api/startup/Providers.Registry.h"
#include "platform/web/app.h"

namespace qxb {
namespace {

using Routes = std::set<std::string>;

// "/trabalhadores/{cpf}/contratos" as the router writes it: "/trabalhadores/:cpf/contratos".
std::string router_path(const std::string& described) {
  std::string path;
  for (const char c : described) {
    if (c == '{') {
      path += ':';
    } else if (c != '}') {
      path += c;
    }
  }
  return path;
}

std::string difference(const Routes& from, const Routes& without) {
  std::string listed;
  for (const auto& route : from) {
    if (!without.count(route)) listed += "\n  " + route;
  }
  return listed;
}

class RouteTable : public ::testing::Test {
 protected:
  RouteTable() {
    app_.router().SetPrefix("/api/qxb");
    RegisterRoutes(app_);
  }

  // The document as the module answers it.
  nlohmann::json Document() {
    web::Request request;
    request.method = "GET";
    request.path = "/api/qxb/openapi.json";
    web::Response response;
    app_.Handle(request, response);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "application/json; charset=UTF-8");
    return nlohmann::json::parse(response.body);
  }

  web::App app_;
};

TEST_F(RouteTable, IsTheOneTheDocumentDescribes) {
  const nlohmann::json document = Document();
  const std::string server = document.at("servers").at(0).at("url");
  Routes described;
  for (const auto& [path, item] : document.at("paths").items()) {
    for (const auto& [method, operation] : item.items()) {
      if (method == "parameters" || method == "summary" || method == "description") continue;
      std::string upper;
      for (const char c : method) upper += static_cast<char>(std::toupper(c));
      described.insert(upper + " " + server + router_path(path));
    }
  }
  Routes registered;
  for (const auto& route : app_.router().Routes())
    registered.insert(route.method + " " + route.path);

  EXPECT_EQ(difference(registered, described), "") << "routes the document does not describe";
  EXPECT_EQ(difference(described, registered), "") << "described routes the module does not have";
}

}  // namespace
}  // namespace qxb
