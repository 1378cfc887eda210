// Records of the long-running jobs of a service (reports, calculations, imports, files) in the
// table gr_processos_servidor: a row is inserted processing when the job starts and set finished
// or failed when it ends; a later request may ask for the file the job produced.
#ifndef QXB_FRAMEWORK_AUDIT_SERVER_PROCESS_INTF_H
#define QXB_FRAMEWORK_AUDIT_SERVER_PROCESS_INTF_H

#include <cstdint>
#include <memory>
#include <string>

#include "framework/audit/Types.StatusProcesso.h"
#include "framework/audit/Types.TipoProcessoServidor.h"
#include "platform/web/http.h"

namespace qxb {

// A job to start. A blank ReportPath or Description is stored as null, and so is an IdLog that
// is not greater than 0.
struct TServerProcessRecord {
  TTipoProcessoServidor TypeProcess = TTipoProcessoServidor::Relatorio;
  std::string ReportPath;
  std::string Description;
  int64_t IdLog = 0;
};

// Handed out as std::shared_ptr by TServerProcess::New. Works on a connection the caller lends;
// one object belongs to the caller's thread. Database failures pass as the data layer's DbError.
class IServerProcess {
 public:
  virtual ~IServerProcess() = default;

  // Start(AProcess) with the kind, no path, no description and no log id.
  virtual int64_t Start(TTipoProcessoServidor ATypeProcess) = 0;
  // Start(AProcess) with the kind and the file the job will write.
  virtual int64_t Start(TTipoProcessoServidor ATypeProcess, const std::string& AReportPath) = 0;
  // A report (Relatorio) that will write AReportPath.
  virtual int64_t Start(const std::string& AReportPath) = 0;
  // Inserts the job's row in the processing state, with the user name and this binary's file
  // name, and answers its id (the next value of gen_gr_processos_servidor). Runs in the
  // connection's transaction when one is active, else in one of its own, rolled back on failure.
  virtual int64_t Start(const TServerProcessRecord& AProcess) = 0;
  // The file of a job that is no longer processing and whose file exists. Throws
  // std::runtime_error "Nenhum processo encontrado com o código informado." (no row), "O processo
  // informado não terminou de ser processado." (still processing) or "Nenhum arquivo gerado.".
  virtual std::string GetReportFile(int64_t AId) = 0;
  // {"idProcess": AId}, the id as a number.
  virtual web::Json ToJSON(int64_t AId) = 0;
  // Sets the job finished, or failed with AError (stored untrimmed) when AError is not blank.
  // Transaction as for Start.
  virtual void Finish(const std::string& AError, int64_t AId) = 0;
};

using IServerProcessPtr = std::shared_ptr<IServerProcess>;

}  // namespace qxb

#endif
