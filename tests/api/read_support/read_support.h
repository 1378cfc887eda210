// The payroll database and the web application behind the tests of the employee's read routes.
//
// The database is a copy of the payroll template, registered under the payroll target's
// definition name so the services reach it without a settings file, and made afresh for every
// test that uses it; it holds the small fixture of read_support.cpp (a municipality "001", a
// pension institute "002", a handful of workers). The application carries the JSON and exception
// middlewares and the routes a test registers.
#ifndef QXB_TESTS_API_READ_SUPPORT_READ_SUPPORT_H
#define QXB_TESTS_API_READ_SUPPORT_READ_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "platform/web/app.h"
#include "platform/web/http.h"

namespace qxb::testing {

// Creates the database with its fixture on the test's first use. Nothing a test adds (rows,
// tables) is there for the next one: add it in every test that needs it.
void ensure_payroll_database();
// Runs statements on it, committed.
void exec_payroll(const std::vector<std::string>& statements);

struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
  web::Response response;
  // The body parsed as JSON (member order kept); discarded when it is not JSON.
  web::Json json() const;
  std::string header(const std::string& name) const { return response.Header(name); }
};

// An application under "/api/qxb" with the JSON and exception middlewares as the module has them
// (the verdict on failures), each request served in a database budget of its own; `registry`
// adds the routes. The database is made first.
class ReadApp {
 public:
  explicit ReadApp(const std::vector<std::function<void(web::App&)>>& registries);
  // GET `target` (path and optional query string, its values URL-encoded).
  Answer Get(const std::string& target);
  // POST `body` (JSON) to `target`. Safe to call from several threads at once.
  Answer Post(const std::string& target, const std::string& body);

 private:
  Answer Handle(web::Request request);
  web::App app_;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_API_READ_SUPPORT_READ_SUPPORT_H
