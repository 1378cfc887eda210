// The module's three entry points, the only symbols it exports.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

#include "api/startup/Providers.Registry.h"
#include "api/startup/host_requests.h"
#include "framework/audit/Server.Process.Impl.h"
#include "framework/controllers/Quarvale.API.Status.h"
#include "framework/data/Connection.Factory.h"
#include "framework/remote/http_timeouts.h"
#include "framework/utils/bulkhead.h"
#include "framework/utils/settings_file.h"
#include "framework/utils/task_pool.h"
#include "platform/db/deadline.h"
#include "platform/db/manager.h"
#include "platform/isapi/extension.h"
#include "platform/isapi/extension_glue.h"
#include "platform/rtl/build_info.h"
#include "platform/rtl/version_stamp.h"

QXB_VERSION_STAMP(QXB_VERSION_MAJOR, QXB_VERSION_MINOR, QXB_VERSION_PATCH, QXB_VERSION_TWEAK);

namespace {

std::once_flag g_loaded;
bool g_ready = false;

// The module starts without a password its settings need (no connection is opened at start),
// and every request to that database then fails: the web server's standard error names the
// variable at once.
void report_unset_passwords() {
  for (const auto& unset : qxb::TConnectionFactory::UnsetPasswords())
    std::fprintf(stderr,
                 "qxb: %s is not set: the database that \"%s\" names cannot be opened until the "
                 "web server is started with it\n",
                 unset.variable.c_str(), unset.setting.c_str());
}

// What the module does once when it is loaded: the settings file read and checked (a file it
// cannot use stops the start, naming the line and column), the load-time initializations (the
// status object's start time, the background clean-up of server processes a previous run left
// behind, the timeouts of outgoing calls), then the start-up routine.
void load_module() {
  try {
    qxb::load_module_settings();
    qxb::TQuarvale::GetInstance();
    qxb::TServerProcess::FinishProcessOrigem();
    qxb::load_http_timeouts();
    qxb::Routes();
    g_ready = true;
    report_unset_passwords();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qxb: start-up failed: %s\n", error.what());
  }
}

bool from_host(const ExtensionControlBlock& ecb) {
  return ecb.size >= offsetof(ExtensionControlBlock, flags) + sizeof ecb.flags &&
         (ecb.flags & QXB_FROM_HOST) != 0;
}

uint32_t serve_host_request(ExtensionControlBlock* ecb) {
  const qxb::HostAnswer answer = qxb::AnswerHostRequest({ecb->method.data, ecb->method.size},
                                                        {ecb->path.data, ecb->path.size});
  const std::string_view content_type = "Content-Type";
  const bool written =
      ecb->set_status(ecb, answer.status) == 0 &&
      ecb->add_header(ecb, {content_type.data(), content_type.size()},
                      {answer.content_type.data(), answer.content_type.size()}) == 0 &&
      ecb->write_body(ecb, {answer.body.data(), answer.body.size()}) == 0;
  return written ? QXB_STATUS_SUCCESS : QXB_STATUS_ERROR;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(ExtensionVersion* version) {
  // The dependencies' shares of the workers follow what the host runs.
  qxb::SetHostWorkers(version ? version->host_workers : 0);
  std::call_once(g_loaded, load_module);
  if (version) {
    version->version = QXB_EXTENSION_VERSION;
    std::snprintf(version->description, sizeof version->description, "qxb %s (%s)",
                  qxb::rtl::BuildRelease(), qxb::rtl::BuildCommit());
  }
  return g_ready ? 1 : 0;
}

__attribute__((visibility("default"))) uint32_t HttpExtensionProc(ExtensionControlBlock* ecb) {
  if (!g_ready || !ecb) return QXB_STATUS_ERROR;
  if (from_host(*ecb)) return serve_host_request(ecb);
  // Every database wait of the request ends by one deadline, which its first wait starts.
  const qxb::db::RequestBudget budget;
  return qxb::isapi::ServeRequest(qxb::ModuleApp(), ecb);
}

__attribute__((visibility("default"))) int TerminateExtension(uint32_t /*flags*/) {
  qxb::StopRoutes();
  qxb::TServerProcess::WaitFinishProcessOrigem();
  // No thread of the module may run once this returns: the exports end (or are dropped) before
  // the databases close, so that none opens an attachment, or a watchdog, after it.
  qxb::TaskPool::Shared().Stop();
  qxb::db::ConnectionManager::Instance().Shutdown();
  return 1;
}

}  // extern "C"
