// The databases behind the service and change-log tests: a payroll database with a small
// catalogue table, its detail table and a change-log table, and a workflow database with the
// data-dictionary tables. Both are made once per test process and registered under the
// definition names the connection targets answer, so services and dictionaries reach them
// without a settings file; every fixture empties their rows first.
#ifndef QXB_TESTS_FRAMEWORK_DATA_SERVICES_SERVICE_TEST_ENV_H
#define QXB_TESTS_FRAMEWORK_DATA_SERVICES_SERVICE_TEST_ENV_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/audit/Log.Intf.h"
#include "framework/context/Services.Base.Context.h"
#include "platform/db/connection.h"
#include "platform/web/http.h"

namespace qxb::testing {

// Creates both databases on first use; deletes every row of the test tables.
void reset_databases();
// Runs statements on the payroll or workflow database, committed.
void exec_qxb(const std::vector<std::string>& statements);
void exec_fluxo(const std::vector<std::string>& statements);
// The rows of a query on the payroll database, each row's columns as text ("" for null).
std::vector<std::vector<std::string>> rows_qxb(const std::string& sql);

// A store that writes into LOG_TESTE of the payroll database (or, with `broken`, into a table
// that does not exist).
ILogDataBasePtr test_log_store(bool broken = false);

// A request with query keys and, when given, a token payload; the context built from it. The
// request lives as long as the returned holder.
struct ContextHolder {
  std::unique_ptr<web::Request> request;
  std::shared_ptr<IServiceBaseContext> context;
};
ContextHolder make_context(const std::map<std::string, std::string>& query = {},
                           std::optional<web::Json> payload = std::nullopt);
// The token payload of the tests' user, Ana Lima, signed in from 10.0.0.7.
const web::Json& ana_payload();

}  // namespace qxb::testing

#endif  // QXB_TESTS_FRAMEWORK_DATA_SERVICES_SERVICE_TEST_ENV_H
