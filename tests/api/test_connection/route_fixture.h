// The connection-test route on an application with the module's JSON and exception middlewares.
#ifndef QXB_TESTS_API_TEST_CONNECTION_ROUTE_FIXTURE_H
#define QXB_TESTS_API_TEST_CONNECTION_ROUTE_FIXTURE_H

#include <string>

#include "platform/web/app.h"
#include "platform/web/http.h"

namespace qxb::testing {

class TestConnectionRoute {
 public:
  TestConnectionRoute();
  // POSTs `body` to /api/qxb/test/connection with `content_type` ("" for none) and answers the
  // finished response.
  web::Response Post(const std::string& body,
                     const std::string& content_type = "application/json") const;

 private:
  web::App app_;
};

// The "error" member of a JSON error answer, or the whole body when it is not one.
std::string error_text(const web::Response& response);

}  // namespace qxb::testing

#endif
