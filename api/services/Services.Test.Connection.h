// TServiceTestConnection: whether a payroll database answers at a server, port and path that a
// caller names, tested by opening one direct connection with the module's own database user.
#ifndef QXB_API_SERVICES_SERVICES_TEST_CONNECTION_H
#define QXB_API_SERVICES_SERVICES_TEST_CONNECTION_H

#include <memory>
#include <optional>

#include "platform/db/connection.h"
#include "platform/db/manager.h"
#include "platform/web/http.h"

namespace qxb {

// Milliseconds a connection test may take to reach and log in to its server: "timeoutConexaoBanco"
// of the settings file, 5000 when the file or the key is missing. Throws std::runtime_error for a
// value that is not a whole number above 0.
long connection_test_timeout_ms();

// One object per request; it owns its connection, which is closed when the object goes. Not
// thread-safe.
class TServiceTestConnection {
 public:
  // Reads "server", "port" and "database" of AParams in that order and opens a connection that
  // is not pooled, over TCP, as the payroll target's user with its password setting, within
  // connection_test_timeout_ms(). Throws
  // EJSONException "Value 'server' not found" (or 'port', 'database') for the first missing
  // member, also when AParams holds no object; the data layer's DbError with the client's text
  // when the database cannot be reached or refuses.
  void Test(std::optional<web::Json> AParams);

  // The connection lines Test opens with, password included: never log or answer them. Besides
  // the target's user and password they bound the connect to `ATimeoutMs` (rounded up to whole
  // seconds) and allow only SRP authentication. The one-argument form uses 5000 ms.
  static db::DefinitionLines ConnectionLines(const web::Json& AParams);
  static db::DefinitionLines ConnectionLines(const web::Json& AParams, long ATimeoutMs);

  // The connection of the last Test; null before one.
  const db::Connection* Connection() const { return FConnection.get(); }

 private:
  std::unique_ptr<db::Connection> FConnection;
};

}  // namespace qxb

#endif
