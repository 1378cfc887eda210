#include "platform/isapi/extension_glue.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/web/json_writer.h"

namespace qxb::isapi {
namespace {

std::string text(QxbBytes bytes) {
  return bytes.data ? std::string(bytes.data, bytes.size) : std::string();
}

QxbBytes bytes(const std::string& value) { return QxbBytes{value.data(), value.size()}; }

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
  return ok && ecb->write_body(ecb, bytes(response.body)) == 0;
}

}  // namespace

void ReadRequest(const ExtensionControlBlock& ecb, web::Request& request) {
  request.method = text(ecb.method);
  request.path = web::UrlDecode(text(ecb.path), false);
  request.query_string = text(ecb.query_string);
  request.protocol = ecb.protocol.size ? text(ecb.protocol) : "HTTP/1.1";
  request.remote_addr = text(ecb.remote_addr);
  request.body = text(ecb.body);
  request.headers.reserve(ecb.header_count);
  for (size_t i = 0; i < ecb.header_count; ++i) {
    request.headers.emplace_back(text(ecb.headers[i].name), text(ecb.headers[i].value));
  }
  request.ParseQueryString();
  request.ParseCookies();
}

uint32_t ServeRequest(const web::App& app, ExtensionControlBlock* ecb) {
  web::Request request;
  web::Response response;
  try {
    ReadRequest(*ecb, request);
    app.Handle(request, response);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qxb: unhandled error on %s %s: %s\n", request.method.c_str(),
                 request.path.c_str(), error.what());
    response = web::Response();
    response.SendText(500, error.what());
  }
  return write_answer(ecb, response) ? QXB_STATUS_SUCCESS : QXB_STATUS_ERROR;
}

}  // namespace qxb::isapi
