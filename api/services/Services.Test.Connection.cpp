#include "api/services/Services.Test.Connection.h"

#include <string>

#include "framework/data/connection_settings.h"
#include "framework/utils/JSON.Helpers.h"

namespace qxb {
namespace {

// The payroll target's fixed database user; its password is the target's setting.
constexpr const char* kPayrollUser = "KDWQXB";

std::string member_text(const web::Json& object, const std::string& name) {
  const auto member = object.find(name);
  if (member == object.end()) throw EJSONException::ValueNotFound(name);
  return json_as_text(*member).value_or(member->dump());
}

}  // namespace

db::DefinitionLines TServiceTestConnection::ConnectionLines(const web::Json& AParams) {
  const std::string server = member_text(AParams, "server");
  const std::string port = member_text(AParams, "port");
  const std::string database = member_text(AParams, "database");
  // An empty server would make the data layer open the file in this process through the embedded
  // engine, which trusts any user name; the test is of a database server, so it goes over TCP to
  // this machine instead.
  return {"DriverID=FB",
          "Server=" + (server.empty() ? std::string("localhost") : server),
          "Port=" + port,
          "Database=" + database,
          std::string("User_Name=") + kPayrollUser,
          "Password=" + target_password("QXB"),
          "Pooled=False",
          "Protocol=TCPIP",
          "CharacterSet=NONE",
          "SQLDialect=3"};
}

void TServiceTestConnection::Test(std::optional<web::Json> AParams) {
  if (!AParams || !AParams->is_object()) throw EJSONException::ValueNotFound("server");
  FConnection = db::Connection::FromLines(ConnectionLines(*AParams));
  FConnection->Open();
}

}  // namespace qxb
