// One request's trip through the module: the extension control block built from a parsed
// request, and the response assembled from the module's callbacks.
#ifndef QXB_HOST_EXCHANGE_H
#define QXB_HOST_EXCHANGE_H

#include <boost/beast/http.hpp>
#include <string>

#include "host/module.h"

namespace qxb::host {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Runs `request` through the module on the calling thread and answers the response to send, with
// Content-Length set. A module that fails (QXB_STATUS_ERROR or an escaping exception) before
// writing a body answers 500. Keep-alive is left to the caller. Thread-safe when the module is.
Response run_exchange(const Module& module, const Request& request, const std::string& remote_addr);

// A short plain-text answer of the host itself (400, 413, 500, ...) that closes the connection.
Response host_error_response(boost::beast::http::status status, unsigned version);

}  // namespace qxb::host

#endif
