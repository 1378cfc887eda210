// The route that tests a database address: POST "/test/connection" with {"server", "port",
// "database"} answers 204 when a connection opens, else the error object with the client's text.
// Like every route but ping, it needs an admitted token. At most four tests run at once; another
// is answered 503 {"error": kTooManyTests} at once.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_TEST_CONNECTION_H
#define QXB_API_CONTROLLERS_CONTROLLERS_TEST_CONNECTION_H

#include "platform/web/app.h"

namespace qxb::controllers::test_connection {

extern const char* const kTooManyTests;

// Registers the route on `app`; called once at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::test_connection

#endif
