// A mail handed to the family's notification service, which sends it with the SMTP settings it
// carries. Sending first obtains anonymous access from the authentication service, then posts the
// mail on the same request, so the access cookie goes with it.
//
// One object per mail, used by one thread; the e-mail log it writes is shared by every thread and
// process of the module and safe for them all.
#ifndef QXB_FRAMEWORK_REMOTE_QUARVALE_EMAIL_H
#define QXB_FRAMEWORK_REMOTE_QUARVALE_EMAIL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/remote/Quarvale.EmailAnexos.h"
#include "framework/remote/Quarvale.EmailTo.h"
#include "platform/web/http.h"

namespace qxb {

class TQuarvaleEmail {
 public:
  using Recipients = std::vector<std::unique_ptr<TQuarvaleEmailTo>>;
  using Attachments = std::vector<std::unique_ptr<TQuarvaleEmailAnexo>>;

  // The mail owns its recipients and attachments.
  const Recipients& To() const { return FTo; }
  const Attachments& Anexos() const { return FAnexos; }
  void AddEmailTo(const std::string& AEmail);
  void AddAnexo(int64_t AIdArquivo, const std::string& ADescricao);

  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string AValue) { FUsername = std::move(AValue); }
  const std::string& Body() const { return FBody; }
  void SetBody(std::string AValue) { FBody = std::move(AValue); }
  const std::string& From() const { return FFrom; }
  void SetFrom(std::string AValue) { FFrom = std::move(AValue); }
  const std::string& FromName() const { return FFromName; }
  void SetFromName(std::string AValue) { FFromName = std::move(AValue); }
  const std::string& Subject() const { return FSubject; }
  void SetSubject(std::string AValue) { FSubject = std::move(AValue); }
  int Port() const { return FPort; }
  void SetPort(int AValue) { FPort = AValue; }
  bool Authenticate() const { return FAuthenticate; }
  void SetAuthenticate(bool AValue) { FAuthenticate = AValue; }
  bool SSL() const { return FSSL; }
  void SetSSL(bool AValue) { FSSL = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string AValue) { FPassword = std::move(AValue); }
  const std::string& Host() const { return FHost; }
  void SetHost(std::string AValue) { FHost = std::move(AValue); }
  const std::string& Origem() const { return FOrigem; }
  void SetOrigem(std::string AValue) { FOrigem = std::move(AValue); }
  const std::string& Referencia() const { return FReferencia; }
  void SetReferencia(std::string AValue) { FReferencia = std::move(AValue); }
  // The id the notification service gave the mail; 0 until Send succeeds.
  int64_t Id() const { return FId; }

  // The body posted to the notification service: the fields in declaration order under their
  // JSON names, empty texts and empty arrays left out, no id.
  web::Json ToJson() const;

  // Hands the mail over. Blank addresses take TBaseURL::Auth(true, false) and
  // TBaseURL::Email(true). Answers true when the service took the mail (Id is then set); on any
  // failure of the exchange answers false and writes the reason as one line of the e-mail log.
  // Never throws.
  bool Send(const std::string& AAuthUrl, const std::string& AEmailUrl);

 private:
  // Appends "dd/mm/yyyy hh:mm:ss: " + `AText` to "logs/log-email.txt" beside the module,
  // creating the folder when missing. A line that cannot be written (a full disk) goes to the web
  // server's standard error instead (ReportUnwrittenLog): the request goes on as it would.
  static void WriteLog(const std::string& AText);

  Recipients FTo;
  Attachments FAnexos;
  std::string FUsername;
  std::string FBody;
  std::string FFrom;
  std::string FFromName;
  std::string FSubject;
  int FPort = 0;
  bool FAuthenticate = false;
  bool FSSL = false;
  std::string FPassword;
  std::string FHost;
  std::string FOrigem;
  std::string FReferencia;
  int64_t FId = 0;
};

}  // namespace qxb

#endif
