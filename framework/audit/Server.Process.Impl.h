// TServerProcess: the job records of IServerProcess, and the load-time clean-up that fails the
// jobs a previous run of this module left processing.
#ifndef QXB_FRAMEWORK_AUDIT_SERVER_PROCESS_IMPL_H
#define QXB_FRAMEWORK_AUDIT_SERVER_PROCESS_IMPL_H

#include <string>

#include "framework/audit/Server.Process.Intf.h"
#include "platform/db/connection.h"

namespace qxb {

// See IServerProcess. Holds the lent connection (never closed or freed here) and the user name;
// no database resource lives between calls. Not thread-safe; FinishProcessOrigem and
// WaitFinishProcessOrigem may be called from any thread.
class TServerProcess : public IServerProcess {
 public:
  // AConnection must outlive the object and name a registered Firebird definition.
  static IServerProcessPtr New(db::Connection* AConnection, const std::string& AUserName);

  // Starts the clean-up on a background thread and returns at once: on a connection of its own
  // on the PZX target, the rows of this module's file name still processing become failed with
  // the restart message. Any failure appends one line ("dd/mm/yyyy hh:mm:ss: message", CR LF) to
  // logs/server-process.log beside the module and ends the task; nothing is retried. A second
  // call while one runs waits for it first.
  static void FinishProcessOrigem();
  // Waits until a clean-up started by FinishProcessOrigem has ended (at unload, and in tests).
  static void WaitFinishProcessOrigem();

  TServerProcess(db::Connection* AConnection, std::string AUserName);

  int64_t Start(TTipoProcessoServidor ATypeProcess) override;
  int64_t Start(TTipoProcessoServidor ATypeProcess, const std::string& AReportPath) override;
  int64_t Start(const std::string& AReportPath) override;
  int64_t Start(const TServerProcessRecord& AProcess) override;
  std::string GetReportFile(int64_t AId) override;
  web::Json ToJSON(int64_t AId) override;
  void Finish(const std::string& AError, int64_t AId) override;

 private:
  db::Connection* FConnection;
  std::string FUserName;
};

// The message the clean-up stores in erro_prs.
inline constexpr const char* kServerProcessRestartMessage =
    "O serviço foi reiniciado e sua solicitação foi cancelada. Tente novamente!";

// The file name (no folder) of the binary this code is linked into: the value of origem_prs.
std::string server_process_origin();

// Runs the clean-up now on the calling thread (FinishProcessOrigem's task).
void finish_process_origem_now();

}  // namespace qxb

#endif
