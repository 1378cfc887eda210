/*
 * Builds the JSON body of one mail, hands it to the notification service and records every failed
 * hand-over as one line of "logs/log-email.txt". Send gets anonymous access, then posts ToJson()
 * on the same request object, and calls WriteLog on each failure path instead of letting an error
 * escape. Recipients and attachments are owned by the mail and are written out in the order they
 * were added. WriteLog keeps writers in this process apart with a mutex, while writers in other
 * processes are kept apart by a single append-mode write.
 */
#include "framework/remote/Quarvale.Email.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "framework/remote/Anonymous.Access.h"
#include "framework/remote/Base.URL.h"
#include "framework/response/verdict.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/text_utils.h"
#include "platform/rtl/date_time.h"
#include "platform/web/access_log.h"

namespace qxb {
namespace {

// Covers folder creation and the append for the threads of this process; other processes are kept
// apart only by O_APPEND in append_line.
std::mutex email_log_mutex;

// Example: step "GET anonymous" with status 401 and body "denied" gives "GET anonymous: (401)
// denied".
std::string exchange_failure(const char* step, const http::Response& answer) {
  return std::string(step) + ": (" + std::to_string(answer.status) + ") " + answer.body;
}

// One write() on a descriptor opened for appending: lines of concurrent writers, in this process
// or another, never overwrite one another.
void append_line(const std::string& path, const std::string& line) {
  // O_APPEND moves each write to the current end of the file, O_CLOEXEC keeps the descriptor out
  // of child processes, and mode 0644 applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  const ssize_t written = ::write(fd, line.data(), line.size());
  // errno is saved before close(), which may change it.
  const int error = errno;
  ::close(fd);
  // A short write counts as a failure too; errno may not be set in that case, so EIO is reported.
  if (written != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error(path + ": " + std::strerror(written < 0 ? error : EIO));
  }
}

}  // namespace

void TQuarvaleEmail::AddEmailTo(const std::string& AEmail) {
  // Duplicates are kept, and each address becomes its own entry of "to".
  FTo.push_back(std::make_unique<TQuarvaleEmailTo>(AEmail));
}

void TQuarvaleEmail::AddAnexo(int64_t AIdArquivo, const std::string& ADescricao) {
  FAnexos.push_back(std::make_unique<TQuarvaleEmailAnexo>(AIdArquivo, ADescricao));
}

web::Json TQuarvaleEmail::ToJson() const {
  web::Json to = web::Json::array();
  // Each recipient becomes {"email_emt": address}, in the order added.
  for (const auto& recipient : FTo) to.push_back({{"email_emt", recipient->Email()}});
  web::Json anexos = web::Json::array();
  for (const auto& anexo : FAnexos) {
    anexos.push_back({{"id_arq_anx", anexo->IdArquivo()}, {"descricao_anx", anexo->Descricao()}});
  }
  const web::Json all = {
      {"to", to},
      {"anexos", anexos},
      {"username_eml", FUsername},
      {"body_eml", FBody},
      {"from_eml", FFrom},
      {"from_name_eml", FFromName},
      {"subject_eml", FSubject},
      {"port_eml", FPort},
      {"authenticate_eml", FAuthenticate},
      {"ssl_eml", FSSL},
      {"password_eml", FPassword},
      {"host_eml", FHost},
      {"origem_eml", FOrigem},
      {"referencia_eml", FReferencia},
  };
  return TJsonHelper::ToJsonObject(all);
}

bool TQuarvaleEmail::Send(const std::string& AAuthUrl, const std::string& AEmailUrl) {
  try {
    // The request object is reused for the POST below, so whatever the anonymous exchange set on
    // it goes along with the mail.
    const auto request = TAnonymousAccess::GetAnonymousRequest(AAuthUrl);
    const http::Response anonymous = request->Get();
    // Only 204 counts as access granted; any other status, including other 2xx, is logged and Send
    // answers false.
    if (anonymous.status != 204) {
      WriteLog(exchange_failure("GET anonymous", anonymous));
      return false;
    }
    // A blank AEmailUrl, not only an empty one, falls back to the internal base; a throw from
    // TBaseURL::Email (bad setup.json) lands in the catch below.
    const std::string base = text::is_blank(AEmailUrl) ? TBaseURL::Email(true) : AEmailUrl;
    request->BaseURL(base).Resource("emails").AddBody(ToJson().dump());
    const http::Response posted = request->Post();
    // Only 201 counts as taken.
    if (posted.status != 201) {
      WriteLog(exchange_failure("POST emails", posted));
      return false;
    }
    // A body that is not JSON, or that lacks an integer "id_eml", throws here; the catch then logs
    // the error and answers false, leaving FId unchanged.
    FId = web::Json::parse(posted.body).at("id_eml").get<int64_t>();
    return true;
  } catch (const std::exception& error) {
    // Only std::exception and its subclasses are caught here.
    WriteLog(std::string("Exception: ") + error.what());
    return false;
  }
}

void TQuarvaleEmail::WriteLog(const std::string& AText) {
  const std::filesystem::path folder = TIOUtils::GetApplicationPath() + "logs";
  // The timestamp and the escaped line are built before the lock is taken, so they record the
  // moment of the call and keep formatting out of the locked section.
  const std::string stamp = rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss", rtl::Now());
  const std::filesystem::path path = folder / "log-email.txt";
  const std::string line = stamp + ": " + web::EscapeLogText(AText);
  try {
    std::lock_guard lock(email_log_mutex);
    std::filesystem::create_directories(folder);
    append_line(path, line + "\n");
  } catch (const std::exception& error) {
    // The mail's failure is recorded in the product log all the same; a log file that cannot be
    // written (logs/ on a full disk) never refuses the request: its line goes to standard error.
    ReportUnwrittenLog(path.string(), error.what(), line);
  }
}

}  // namespace qxb
