/*
 * Runs one parsed request through the module and collects its answer. The module sees the request
 * through an ExtensionControlBlock whose callbacks write into a local Answer. That answer leaves
 * in one of three ways: a buffered Response that is returned, a body streamed through the
 * AnswerStream (then nullopt is returned), or a file slice moved into the caller's FileSlice.
 * Status and headers are accepted only until a body is written or streaming begins, and a streamed
 * body must match the length it announced.
 */
#include "host/exchange.h"

#include <chrono>

#include <string_view>
#include <vector>

#include "host/admin_figures.h"

namespace qxb::host {
namespace http = boost::beast::http;
namespace {

// What the module has answered so far; host_context of the control block points here.
struct Answer {
  Response response;
  AnswerStream& stream;
  bool head_request = false;
  bool body_written = false;
  bool streaming = false;
  bool stream_failed = false;
  std::uint64_t unsent = 0;  // bytes a streamed answer still owes
  FileSlice file;            // the body handed over by send_file
};

// host_context points at a local Answer in run_exchange, so it is valid only while the module
// runs.
Answer& answer_of(ExtensionControlBlock* ecb) { return *static_cast<Answer*>(ecb->host_context); }

std::string_view view(QxbBytes bytes) { return {bytes.data, bytes.size}; }

QxbBytes bytes(std::string_view text) { return {text.data(), text.size()}; }

// Framing headers belong to the host: a module's copy would contradict the bytes on the wire.
bool is_framing_header(std::string_view name) {
  // Names are compared without regard to case, and a framing header is dropped silently:
  // on_add_header still returns 0.
  for (std::string_view framing : {"Content-Length", "Transfer-Encoding", "Connection"}) {
    if (boost::beast::iequals(name, framing)) return true;
  }
  return false;
}

int on_set_status(ExtensionControlBlock* ecb, int status) {
  Answer& answer = answer_of(ecb);
  // Once the head may be on the wire, the status is fixed. Only codes of three digits are taken.
  if (answer.body_written || answer.streaming || status < 100 || status > 999) return -1;
  answer.response.result(static_cast<unsigned>(status));
  return 0;
}

int on_add_header(ExtensionControlBlock* ecb, QxbBytes name, QxbBytes value) {
  Answer& answer = answer_of(ecb);
  std::string_view name_text = view(name);
  std::string_view value_text = view(value);
  // A CR or LF in a header would let the answer forge headers or a second response.
  if (answer.body_written || answer.streaming || !is_token(name_text) ||
      value_text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return -1;
  }
  if (!is_framing_header(name_text)) answer.response.insert(name_text, value_text);
  return 0;
}

int on_write_body(ExtensionControlBlock* ecb, QxbBytes body) {
  Answer& answer = answer_of(ecb);
  // After send_file has supplied the body, no bytes may be appended to it.
  if (answer.file) return -1;
  answer.body_written = true;
  if (!answer.streaming) {
    answer.response.body().append(view(body));
    return 0;
  }
  // The body may not exceed the length announced by begin_body. For example, after begin_body(10),
  // a write of 6 bytes leaves 4, so a second write of 6 is refused. After one failed send, every
  // later write is refused.
  if (answer.stream_failed || body.size > answer.unsent) return -1;
  answer.unsent -= body.size;
  // A HEAD answer counts its bytes against the announced length but sends none of them.
  if (answer.head_request || body.size == 0) return 0;
  if (!answer.stream.write(view(body))) {
    answer.stream_failed = true;
    return -1;
  }
  return 0;
}

bool forbids_body(http::status status);

int on_begin_body(ExtensionControlBlock* ecb, std::uint64_t content_length) {
  Answer& answer = answer_of(ecb);
  if (answer.body_written || answer.streaming || forbids_body(answer.response.result())) {
    return -1;
  }
  answer.streaming = true;
  answer.unsent = content_length;
  answer.response.content_length(content_length);
  // The head goes out here with its Content-Length, which is why status and header changes are
  // refused from now on.
  if (!answer.stream.begin(answer.response)) {
    answer.stream_failed = true;
    return -1;
  }
  return 0;
}

int on_send_file(ExtensionControlBlock* ecb, int fd, std::uint64_t offset, std::uint64_t length) {
  Answer& answer = answer_of(ecb);
  if (answer.body_written || answer.streaming || forbids_body(answer.response.result())) {
    return -1;
  }
  // When no slice can be made, the call fails and the answer keeps no body.
  answer.file = FileSlice::duplicate(fd, offset, length);
  if (!answer.file) return -1;
  answer.body_written = true;
  return 0;
}

// Informational answers, 204 and 304 carry no body, so their length header is removed too.
bool forbids_body(http::status status) {
  return http::to_status_class(status) == http::status_class::informational ||
         status == http::status::no_content || status == http::status::not_modified;
}

// A body of "hello" is announced as Content-Length 5. For HEAD the body is then cleared, but the 5
// is kept.
void finish_framing(Response& response, bool head_request) {
  if (forbids_body(response.result())) {
    response.body().clear();
    response.erase(http::field::content_length);
    return;
  }
  response.content_length(response.body().size());
  // HEAD announces the length of the body it does not send.
  if (head_request) response.body().clear();
}

// An exception from the module is turned into QXB_STATUS_ERROR. Latency is recorded only when the
// module returns normally.
std::uint32_t call_module(const Module& module, ExtensionControlBlock& ecb) {
  const auto started = std::chrono::steady_clock::now();
  try {
    const std::uint32_t result = module.handle(ecb);
    host_figures().observe_latency(std::chrono::steady_clock::now() - started);
    return result;
  } catch (...) {
    return QXB_STATUS_ERROR;
  }
}

}  // namespace

// The reason phrase serves as a plain-text body, and the connection is marked to close.
Response host_error_response(http::status status, unsigned version) {
  Response response(status, version);
  response.set(http::field::content_type, "text/plain; charset=UTF-8");
  response.body() = std::string(http::obsolete_reason(status));
  response.content_length(response.body().size());
  response.keep_alive(false);
  return response;
}

// A version of 10 is written as HTTP/1.0 and anything else as HTTP/1.1. A missing reason falls
// back to the status's standard phrase.
std::string header_text(const Response& head) {
  std::string text = head.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  text += std::to_string(head.result_int());
  text += ' ';
  text += head.reason().empty() ? std::string_view(http::obsolete_reason(head.result()))
                                : std::string_view(head.reason());
  text += "\r\n";
  for (const auto& field : head) {
    text.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  }
  return text + "\r\n";
}

// Every view handed to the module points into the request, the headers vector or remote_addr, so
// none is valid after this returns.
std::optional<Response> run_exchange(const Module& module, const Request& request,
                                     const std::string& remote_addr, AnswerStream& stream,
                                     FileSlice& file) {
  // The parser has already trimmed the blanks around each value.
  std::vector<QxbHeader> headers;
  for (const auto& field : request) {
    headers.push_back({bytes(field.name_string()), bytes(field.value())});
  }
  std::string_view target = request.target();
  auto question = target.find('?');
  std::string_view path = target.substr(0, question);
  // For a target of "/a?b=1" the path is "/a" and the query is "b=1". Without '?', the path is the
  // whole target and the query is empty.
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);

  Answer answer{Response(http::status::ok, request.version()), stream};
  answer.head_request = request.method() == http::verb::head;
  answer.response.keep_alive(request.keep_alive());
  ExtensionControlBlock ecb{};
  ecb.size = sizeof(ecb);
  ecb.host_context = &answer;
  ecb.method = bytes(request.method_string());
  ecb.path = bytes(path);
  ecb.query_string = bytes(query);
  ecb.protocol = bytes(request.version() == 10 ? "HTTP/1.0" : "HTTP/1.1");
  ecb.remote_addr = bytes(remote_addr);
  ecb.headers = headers.data();
  ecb.header_count = headers.size();
  ecb.body = bytes(request.body());
  ecb.set_status = on_set_status;
  ecb.add_header = on_add_header;
  ecb.write_body = on_write_body;
  ecb.begin_body = on_begin_body;
  ecb.send_file = on_send_file;

  const std::uint32_t status = call_module(module, ecb);
  if (answer.streaming) {
    // A streamed answer counts as complete only when the module did not fail, no send failed and
    // every announced byte was written.
    stream.finish(status != QXB_STATUS_ERROR && !answer.stream_failed && answer.unsent == 0);
    return std::nullopt;
  }
  // If the module failed before writing anything, the client gets a 500. If a body was already
  // written, that answer goes out with its own status.
  if (status == QXB_STATUS_ERROR && !answer.body_written) {
    return host_error_response(http::status::internal_server_error, request.version());
  }
  finish_framing(answer.response, answer.head_request);
  if (answer.file) {
    // The file's length replaces the Content-Length taken from the empty in-memory body. A HEAD
    // answer announces that length but leaves the slice behind.
    answer.response.content_length(answer.file.length());
    if (!answer.head_request) file = std::move(answer.file);
  }
  return std::move(answer.response);
}

}  // namespace qxb::host
