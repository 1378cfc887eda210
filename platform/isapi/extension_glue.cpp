#include "platform/isapi/extension_glue.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/web/access_log.h"
#include "platform/web/json_writer.h"
#include "platform/web/route_answers.h"

namespace qxb::isapi {
namespace {

std::string text(QxbBytes bytes) {
  return bytes.data ? std::string(bytes.data, bytes.size) : std::string();
}

// The host's bytes where they lie; they outlive the request, which ends before the call returns.
std::string_view view(QxbBytes bytes) {
  return bytes.data ? std::string_view(bytes.data, bytes.size) : std::string_view();
}

QxbBytes bytes(const std::string& value) { return QxbBytes{value.data(), value.size()}; }

bool has_begin_body(const ExtensionControlBlock* ecb) {
  return ecb->size >= offsetof(ExtensionControlBlock, begin_body) + sizeof ecb->begin_body &&
         ecb->begin_body != nullptr;
}

bool has_send_file(const ExtensionControlBlock* ecb) {
  return ecb->size >= offsetof(ExtensionControlBlock, send_file) + sizeof ecb->send_file &&
         ecb->send_file != nullptr;
}

// A host that takes the file sends it itself once the request has returned, so a slow reader
// holds no worker. Otherwise the file goes out in pieces; a host that cannot stream gets the same
// pieces to gather. A file that shrank while it was sent leaves the answer short, which makes the
// host close the connection rather than pad it with bytes that were never in the file.
bool write_file(ExtensionControlBlock* ecb, const web::FileBody& file) {
  constexpr size_t kPiece = 64 * 1024;
  if (has_send_file(ecb) && ecb->send_file(ecb, file.descriptor(), 0, file.size()) == 0) {
    return true;
  }
  if (has_begin_body(ecb) && ecb->begin_body(ecb, file.size()) != 0) return false;
  std::string piece(kPiece, '\0');
  for (std::uint64_t sent = 0; sent < file.size();) {
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(kPiece, file.size() - sent));
    size_t got = 0;
    try {
      got = file.ReadAt(sent, piece.data(), wanted);
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "qxb: %s\n", error.what());
      return false;
    }
    if (got == 0) return false;
    if (ecb->write_body(ecb, QxbBytes{piece.data(), got}) != 0) return false;
    sent += got;
  }
  return true;
}

bool write_answer(ExtensionControlBlock* ecb, web::Response& response) {
  if (response.json) {
    response.body = web::ToJsonText(*response.json);
    response.json.reset();
    response.content_type = "application/json; charset=UTF-8";
  } else if (response.json_text) {
    response.body = std::move(*response.json_text);
    response.json_text.reset();
    response.content_type = "application/json; charset=UTF-8";
  }
  bool ok = ecb->set_status(ecb, response.status) == 0;
  if (!response.content_type.empty()) {
    ok = ok && ecb->add_header(ecb, bytes("Content-Type"), bytes(response.content_type)) == 0;
  }
  for (const auto& [name, value] : response.headers) {
    ok = ok && ecb->add_header(ecb, bytes(name), bytes(value)) == 0;
  }
  if (ok && response.file) return write_file(ecb, *response.file);
  return ok && ecb->write_body(ecb, bytes(response.body)) == 0;
}

}  // namespace

void ReadRequest(const ExtensionControlBlock& ecb, web::Request& request) {
  request.method = text(ecb.method);
  request.path = web::UrlDecode(text(ecb.path), false);
  request.query_string = text(ecb.query_string);
  request.protocol = ecb.protocol.size ? text(ecb.protocol) : "HTTP/1.1";
  request.remote_addr = text(ecb.remote_addr);
  request.body = view(ecb.body);
  request.headers.reserve(ecb.header_count);
  for (size_t i = 0; i < ecb.header_count; ++i) {
    request.headers.emplace_back(text(ecb.headers[i].name), text(ecb.headers[i].value));
  }
  request.ParseQueryString();
  request.ParseCookies();
}

namespace {

// The request and its answer, all freed on return; `answered` is the size of the body written.
uint32_t Serve(const web::App& app, ExtensionControlBlock* ecb, size_t& answered) {
  web::Request request;
  web::Response response;
  try {
    ReadRequest(*ecb, request);
    app.Handle(request, response);
  } catch (const std::exception& error) {
    std::fprintf(
        stderr, "qxb: unhandled error on %s %s: %s\n", web::EscapeLogText(request.method).c_str(),
        web::EscapeLogText(request.path).c_str(), web::EscapeLogText(error.what()).c_str());
    response = web::Response();
    response.SendText(500, error.what());
  }
  web::CountAnswer(request.route_answers, response.status);
  const bool written = write_answer(ecb, response);
  answered = response.body.size();
  return written ? QXB_STATUS_SUCCESS : QXB_STATUS_ERROR;
}

}  // namespace

uint32_t ServeRequest(const web::App& app, ExtensionControlBlock* ecb) {
  // A large answer is built of many small blocks (its rows, their JSON tree), freed into the
  // worker's arena, which glibc keeps for the process however long the host then stays idle: once
  // one is freed, the free pages of every arena go back to the system.
  constexpr size_t kTrimAfterBytes = 1 << 20;
  size_t answered = 0;
  const uint32_t status = Serve(app, ecb, answered);
  if (answered >= kTrimAfterBytes) malloc_trim(0);
  return status;
}

}  // namespace qxb::isapi
