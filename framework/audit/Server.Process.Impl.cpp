/*
 * Keeps the gr_processos_servidor rows of server jobs. Start inserts a row in the processing state
 * with a generator id, and Finish sets it finished or failed. GetReportFile reads the row to hand
 * back the job's file once it is no longer processing. Start and Finish run inside OwnTransaction,
 * which starts, commits or rolls back only when the connection had no transaction of its own. The
 * static clean-up runs finish_process_origem_now on an async task held in g_task, with
 * g_task_mutex serialising its start and wait; its failures go to a log file beside the module.
 */
#include "framework/audit/Server.Process.Impl.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "framework/data/Connection.Factory.h"
#include "framework/data/DataSet.Factory.h"
#include "framework/data/Generator.Factory.h"
#include "framework/response/verdict.h"
#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/text_utils.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"
#include "platform/web/access_log.h"

namespace qxb {
namespace {

// A transaction the operation starts only when the caller has none; it commits or rolls back
// only its own, so a caller's transaction is left to the caller.
class OwnTransaction {
 public:
  explicit OwnTransaction(db::Connection& connection)
      : connection_(connection), own_(!connection.InTransaction()) {
    if (own_) connection_.StartTransaction();
  }
  ~OwnTransaction() {
    // A caller's transaction, or one already committed, is never rolled back here.
    if (!own_ || done_) return;
    try {
      // Runs only when Commit was not reached, so a failure between start and commit undoes the
      // insert or update.
      connection_.Rollback();
    } catch (const std::exception&) {
      // The error that unwinds this scope is the one worth reporting.
    }
  }
  OwnTransaction(const OwnTransaction&) = delete;
  OwnTransaction& operator=(const OwnTransaction&) = delete;

  void Commit() {
    if (own_) connection_.Commit();
    // done_ is set even for a borrowed transaction, so the destructor then does nothing.
    done_ = true;
  }

 private:
  db::Connection& connection_;
  bool own_;
  bool done_ = false;
};

// Binds `text` as it stands, or null when it is blank.
void bind_unless_blank(db::Param& param, const std::string& text) {
  if (text::is_blank(text)) {
    // Clear stores null, so a blank description or path is never stored as whitespace.
    param.Clear();
  } else {
    param.SetValue(text);
  }
}

// One line per event: the engine's messages come with line breaks of their own.
std::string log_line(const std::string& message) {
  return rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss", rtl::Now()) + ": " +
         web::EscapeLogText(message) + "\r\n";
}

void append_to_log(const std::string& message) {
  const std::filesystem::path folder = TIOUtils::GetApplicationPath() + "logs";
  std::error_code ignored;
  // A failure to create the folder is ignored here; it surfaces as the stream's failure below.
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path path = folder / "server-process.log";
  std::ofstream file(path, std::ios::binary | std::ios::app);
  // Opening in append mode keeps earlier lines.
  file << log_line(message);
  file.flush();
  // A log that cannot be written (logs/ on a full disk) loses nothing: its line goes to the web
  // server's standard error.
  if (!file) ReportUnwrittenLog(path.string(), "the write failed", message);
}

// Guards g_task: starting and waiting for the clean-up never overlap.
std::mutex g_task_mutex;
// The clean-up task; at most one is held at a time.
std::future<void> g_task;

}  // namespace

std::string server_process_origin() {
  return std::filesystem::path(TIOUtils::GetApplicationName()).filename().string();
}

void finish_process_origem_now() {
  try {
    // Uses a connection of its own from the PZX factory, independent of any request's connection.
    const std::unique_ptr<db::Connection> connection = TConnectionFactory::PZX()->NewConnection();
    connection->StartTransaction();
    const auto factory = TDataSetFactory::GetInstance(connection.get());
    db::Query& update = *factory->NewQuery(true);
    update.SQL().SetText(
        "update gr_processos_servidor set status_prs = :processed, erro_prs = :erro_prs "
        "where origem_prs = :origem_prs and status_prs = :processing");
    // Rows of this binary's file name that are still processing become Erro with the restart
    // message.
    update.ParamByName("processed").SetValue(Ordinal(TStatusProcesso::Erro));
    update.ParamByName("erro_prs").SetValue(kServerProcessRestartMessage);
    update.ParamByName("origem_prs").SetValue(server_process_origin());
    update.ParamByName("processing").SetValue(Ordinal(TStatusProcesso::Processando));
    update.ExecSQL();
    connection->Commit();
  } catch (const std::exception& error) {
    append_to_log(error.what());
  }
}

void TServerProcess::FinishProcessOrigem() {
  const std::lock_guard<std::mutex> lock(g_task_mutex);
  // Holding the lock while waiting means a second call blocks until the running clean-up ends
  // before starting another.
  if (g_task.valid()) g_task.wait();
  g_task = std::async(std::launch::async, finish_process_origem_now);
}

void TServerProcess::WaitFinishProcessOrigem() {
  const std::lock_guard<std::mutex> lock(g_task_mutex);
  // get() leaves the future invalid, so a later wait returns at once.
  if (g_task.valid()) g_task.get();
}

IServerProcessPtr TServerProcess::New(db::Connection* AConnection, const std::string& AUserName) {
  return std::make_shared<TServerProcess>(AConnection, AUserName);
}

TServerProcess::TServerProcess(db::Connection* AConnection, std::string AUserName)
    : FConnection(AConnection), FUserName(std::move(AUserName)) {
  // A null connection is refused here, so the other methods can dereference FConnection.
  if (!FConnection) throw std::invalid_argument("TServerProcess needs a connection");
}

int64_t TServerProcess::Start(TTipoProcessoServidor ATypeProcess) {
  return Start(ATypeProcess, std::string());
}

int64_t TServerProcess::Start(TTipoProcessoServidor ATypeProcess, const std::string& AReportPath) {
  TServerProcessRecord process;
  process.TypeProcess = ATypeProcess;
  process.ReportPath = AReportPath;
  return Start(process);
}

int64_t TServerProcess::Start(const std::string& AReportPath) {
  return Start(TTipoProcessoServidor::Relatorio, AReportPath);
}

int64_t TServerProcess::Start(const TServerProcessRecord& AProcess) {
  // Any failure before Commit rolls back a transaction this call started.
  OwnTransaction transaction(*FConnection);
  const int64_t id =
      TGenIdFactory::GetInstance(FConnection)->Generator("gen_gr_processos_servidor")->NextValue(1);
  const auto factory = TDataSetFactory::GetInstance(FConnection);
  db::Query& insert = *factory->NewQuery(true);
  insert.SQL().SetText(
      "insert into gr_processos_servidor (cod_prs, descricao_prs, tipo_prs, status_prs, "
      "caminho_relatorio_prs, login_inc_prs, cod_log_prs, origem_prs) values (:cod_prs, "
      ":descricao_prs, :tipo_prs, :status_prs, :caminho_relatorio_prs, :login_inc_prs, "
      ":cod_log_prs, :origem_prs)");
  insert.ParamByName("cod_prs").SetValue(id);
  bind_unless_blank(insert.ParamByName("descricao_prs"), AProcess.Description);
  insert.ParamByName("tipo_prs").SetValue(Ordinal(AProcess.TypeProcess));
  insert.ParamByName("status_prs").SetValue(Ordinal(TStatusProcesso::Processando));
  bind_unless_blank(insert.ParamByName("caminho_relatorio_prs"), AProcess.ReportPath);
  insert.ParamByName("login_inc_prs").SetValue(FUserName);
  // A log id of 0 or less is stored as null.
  if (AProcess.IdLog > 0) {
    insert.ParamByName("cod_log_prs").SetValue(AProcess.IdLog);
  } else {
    insert.ParamByName("cod_log_prs").Clear();
  }
  insert.ParamByName("origem_prs").SetValue(server_process_origin());
  insert.ExecSQL();
  // Commits only a transaction started here; a caller's transaction is left to the caller.
  transaction.Commit();
  return id;
}

std::string TServerProcess::GetReportFile(int64_t AId) {
  const auto factory = TDataSetFactory::GetInstance(FConnection);
  // Read-only, so no transaction is opened.
  db::Query& select = *factory->NewQuery(true);
  select.SQL().SetText(
      "select tipo_prs, status_prs, caminho_relatorio_prs from gr_processos_servidor "
      "where cod_prs = :cod_prs");
  select.ParamByName("cod_prs").SetValue(AId);
  select.Open();
  if (select.IsEmpty()) {
    throw std::runtime_error("Nenhum processo encontrado com o código informado.");
  }
  // Both finished and failed jobs pass this check; only the processing state is refused.
  if (select.FieldByName("status_prs").AsInteger() == Ordinal(TStatusProcesso::Processando)) {
    throw std::runtime_error("O processo informado não terminou de ser processado.");
  }
  const std::string path = select.FieldByName("caminho_relatorio_prs").AsString();
  // With the error_code overload, is_regular_file answers false instead of throwing, for example
  // on a path it cannot stat.
  std::error_code ignored;
  if (path.empty() || !std::filesystem::is_regular_file(path, ignored)) {
    throw std::runtime_error("Nenhum arquivo gerado.");
  }
  return path;
}

web::Json TServerProcess::ToJSON(int64_t AId) { return web::Json{{"idProcess", AId}}; }

void TServerProcess::Finish(const std::string& AError, int64_t AId) {
  OwnTransaction transaction(*FConnection);
  const auto factory = TDataSetFactory::GetInstance(FConnection);
  db::Query& update = *factory->NewQuery(true);
  update.SQL().SetText(
      "update gr_processos_servidor set status_prs = :status_prs, erro_prs = :erro_prs "
      "where cod_prs = :cod_prs");
  // A blank error means success: status Finalizado with a null erro_prs. Any other text marks Erro
  // and is stored as given.
  if (text::is_blank(AError)) {
    update.ParamByName("status_prs").SetValue(Ordinal(TStatusProcesso::Finalizado));
    update.ParamByName("erro_prs").Clear();
  } else {
    update.ParamByName("status_prs").SetValue(Ordinal(TStatusProcesso::Erro));
    update.ParamByName("erro_prs").SetValue(AError);
  }
  update.ParamByName("cod_prs").SetValue(AId);
  update.ExecSQL();
  transaction.Commit();
}

}  // namespace qxb
