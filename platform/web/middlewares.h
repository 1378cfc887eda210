// The web framework's own middlewares: answers kept by no cache, JSON bodies and answers,
// exceptions to JSON, access log.
// Each factory returns a middleware whose configuration is fixed when it is made; the middlewares
// share nothing mutable between requests.
#ifndef QXB_PLATFORM_WEB_MIDDLEWARES_H
#define QXB_PLATFORM_WEB_MIDDLEWARES_H

#include <exception>
#include <functional>
#include <string>

#include "platform/web/app.h"

namespace qxb::web {

// Every answer, the chain's own refusals and errors included, says "Cache-Control: no-store":
// what the module answers is a worker's data or depends on the caller's token, and neither a
// browser on a shared computer nor a proxy may keep it. Runs first in the chain so that nothing
// answers without it.
Middleware NoStore();

// JSON bodies and answers. Before the chain: a POST, PUT or PATCH whose content type contains
// "application/json" and whose body is not blank must read as JSON within the body limits
// (json_reader.h), else the request is answered 400 "Invalid JSON" (plain text), or for a body
// over a limit that limit's status with {"error": text}, and the chain stops; the routes read the
// value from the body themselves. After the chain: a JSON value left in Response::json becomes
// the body, with the content type "application/json; charset=" + `charset`.
Middleware JsonBodies(const std::string& charset = "UTF-8");

// Exceptions to JSON: every exception but ChainInterrupted (which passes through untouched) is
// answered {"error": what()}, its status set by `answer`; without one, the framework exception
// answers with its status and any other std::exception with the response's status when that is
// already 400 or more, else 500. The exception is kept on the response (Response::failure).
// `on_error`, when given, is called with the request and the error before such an error other
// than the framework exception is answered; `on_error` and `answer` must not throw, and they run
// on the request's thread.
using ErrorObserver = std::function<void(const Request&, const std::exception&)>;
using ErrorAnswerer = std::function<void(const std::exception&, Response&)>;
Middleware HandleException(ErrorObserver on_error = nullptr, ErrorAnswerer answer = nullptr);

}  // namespace qxb::web

#endif
