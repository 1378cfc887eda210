// One request's trip through the module: the extension control block built from a parsed
// request, and the response assembled from the module's callbacks.
#ifndef QXB_HOST_EXCHANGE_H
#define QXB_HOST_EXCHANGE_H

#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/file_slice.h"
#include "host/module.h"
#include "host/request_parser.h"

namespace qxb::host {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Where an answer goes that the module sends in pieces (begin_body): the connection's side.
// Called from the worker thread that runs the module.
class AnswerStream {
 public:
  virtual ~AnswerStream() = default;
  // Queues the status line and headers of `head`; false when the client has gone away.
  virtual bool begin(const Response& head) = 0;
  // Queues `bytes` after what went before, waiting while the client is behind in reading; false
  // when the client has gone away.
  virtual bool write(std::string_view bytes) = 0;
  // The module has returned; `complete` when it sent every byte the head announced.
  virtual void finish(bool complete) = 0;
};

// Runs `request` through the module on the calling thread. Answers the response to send, with
// Content-Length set, or nullopt when the module streamed its answer through `stream` (which was
// then told how it ended). When the module handed over a file (send_file), the response is the
// head alone and `file` the body to send after it (left empty for HEAD). A module that fails
// (QXB_STATUS_ERROR or an escaping exception) before writing a body answers 500. Keep-alive is
// left to the caller. Thread-safe when the module is.
std::optional<Response> run_exchange(const Module& module, const Request& request,
                                     const std::string& remote_addr, AnswerStream& stream,
                                     FileSlice& file);

// A short plain-text answer of the host itself (400, 413, 500, ...) that closes the connection.
Response host_error_response(boost::beast::http::status status, unsigned version);

// The status line and header fields of `head` as they go on the wire, ending with the blank line.
std::string header_text(const Response& head);

}  // namespace qxb::host

#endif
