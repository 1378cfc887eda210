#include "api/services/Services.Test.Connection.h"

#include <stdexcept>
#include <string>

#include "framework/data/connection_settings.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/settings_file.h"

namespace qxb {
namespace {

// The payroll target's fixed database user; its password is the target's setting.
constexpr const char* kPayrollUser = "KDWQXB";
constexpr long kDefaultTimeoutMs = 5000;

std::string member_text(const web::Json& object, const std::string& name) {
  const auto member = object.find(name);
  if (member == object.end()) throw EJSONException::ValueNotFound(name);
  return json_as_text(*member).value_or(member->dump());
}

// Whole seconds, rounded up: the client counts its connect timeout in seconds.
long timeout_seconds(long milliseconds) { return (milliseconds + 999) / 1000; }

}  // namespace

long connection_test_timeout_ms() {
  const auto setup = module_settings_or_empty();
  const auto member = setup->find("timeoutConexaoBanco");
  if (member == setup->end() || member->is_null()) return kDefaultTimeoutMs;
  if (!member->is_number_integer() || member->get<long>() <= 0) {
    throw std::runtime_error(TIOUtils::GetSetupDirectory() +
                             ": \"timeoutConexaoBanco\" must be a whole number of milliseconds");
  }
  return member->get<long>();
}

db::DefinitionLines TServiceTestConnection::ConnectionLines(const web::Json& AParams) {
  return ConnectionLines(AParams, kDefaultTimeoutMs);
}

db::DefinitionLines TServiceTestConnection::ConnectionLines(const web::Json& AParams,
                                                            long ATimeoutMs) {
  const std::string server = member_text(AParams, "server");
  const std::string port = member_text(AParams, "port");
  const std::string database = member_text(AParams, "database");
  // An empty server would make the data layer open the file in this process through the embedded
  // engine, which trusts any user name; the test is of a database server, so it goes over TCP to
  // this machine instead.
  return {"DriverID=FB", "Server=" + (server.empty() ? std::string("localhost") : server),
          "Port=" + port, "Database=" + database, std::string("User_Name=") + kPayrollUser,
          "Password=" + target_password("QXB"), "Pooled=False", "Protocol=TCPIP",
          "CharacterSet=NONE", "SQLDialect=3",
          // A caller names the peer: one that never answers holds this request no longer than
          // the timeout, and one that asks for the legacy login never gets the password.
          "LoginTimeout=" + std::to_string(timeout_seconds(ATimeoutMs)), "AuthClient=Srp256,Srp"};
}

void TServiceTestConnection::Test(std::optional<web::Json> AParams) {
  if (!AParams || !AParams->is_object()) throw EJSONException::ValueNotFound("server");
  FConnection = db::Connection::FromLines(ConnectionLines(*AParams, connection_test_timeout_ms()));
  FConnection->Open();
}

}  // namespace qxb
