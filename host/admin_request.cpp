/*
 * Sends the module a GET for the host itself through an ExtensionControlBlock on the stack. Its
 * callbacks write the status and body into the local ModuleAnswer through host_context.
 */
#include "host/admin_request.h"

namespace qxb::host {
namespace {

ModuleAnswer& module_answer_of(ExtensionControlBlock* ecb) {
  return *static_cast<ModuleAnswer*>(ecb->host_context);
}

}  // namespace

ModuleAnswer ask_module(const Module& module, std::string_view path) {
  ModuleAnswer answer;
  // Starts at 200, so a module that writes a body without calling set_status counts as a success.
  answer.status = 200;
  ExtensionControlBlock ecb{};
  ecb.size = sizeof ecb;
  ecb.host_context = &answer;
  ecb.method = {"GET", 3};
  ecb.path = {path.data(), path.size()};
  ecb.protocol = {"HTTP/1.1", 8};
  ecb.remote_addr = {"127.0.0.1", 9};
  ecb.flags = QXB_FROM_HOST;
  ecb.set_status = [](ExtensionControlBlock* self, int status) {
    module_answer_of(self).status = status;
    return 0;
  };
  // Headers are accepted and dropped.
  ecb.add_header = [](ExtensionControlBlock*, QxbBytes, QxbBytes) { return 0; };
  ecb.write_body = [](ExtensionControlBlock* self, QxbBytes body) {
    module_answer_of(self).body.append(body.data, body.size);
    return 0;
  };
  try {
    if (module.handle(ecb) != QXB_STATUS_SUCCESS) answer.status = 0;
  } catch (const std::exception& error) {
    // On an exception, the message replaces whatever body was written.
    answer = {0, error.what()};
  }
  return answer;
}

}  // namespace qxb::host
