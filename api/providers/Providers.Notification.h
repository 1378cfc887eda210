// TNotification: an approval e-mail handed to the family's notification service with the
// company's own outgoing-mail settings, a refused delivery written to the product log; and the
// approval hash of a request.
#ifndef QXB_API_PROVIDERS_PROVIDERS_NOTIFICATION_H
#define QXB_API_PROVIDERS_PROVIDERS_NOTIFICATION_H

#include <memory>
#include <string>

#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/value.h"

namespace qxb {

// The settings key of the one-byte constant with which the payroll system scrambles the SMTP
// password column of EMPRESA (a whole number 0 to 255; 0 when absent).
inline constexpr const char* kChaveSenhaEmail = "chaveSenhaEmail";

// Made per mail; belongs to the thread of its connection.
class TNotification {
 public:
  // `AConnection` (the request service's) is not owned and must outlive the object.
  TNotification(db::Connection& AConnection, std::string AEmpresa);

  // Hands the mail over: the company's settings row of EMPRESA (SSL and authentication on for a
  // trimmed "S" exactly, the SMTP password unscrambled), one recipient holding the whole
  // Destinatario text, the default service addresses. A delivery the services refuse or fail is
  // not reported: it writes one QXBLOG row (action Erro, naming Origem) on the connection, inside
  // its open transaction when there is one. Throws for what comes before the hand-over: database
  // errors reading the company, a malformed settings file.
  void Enviar();

  // The approval hash: MD5 of AId + ARegistro + the date "dd/mm/yyyy", as 32 upper-case
  // hexadecimal digits. It is derivable from those three values, so it is a link key, not a
  // secret.
  static std::string GerarHash(const std::string& AId, const std::string& ARegistro,
                               const db::Date& AData);

  const std::string& Assunto() const { return FAssunto; }
  void SetAssunto(std::string AValue) { FAssunto = std::move(AValue); }
  const std::string& Mensagem() const { return FMensagem; }
  void SetMensagem(std::string AValue) { FMensagem = std::move(AValue); }
  const std::string& Destinatario() const { return FDestinatario; }
  void SetDestinatario(std::string AValue) { FDestinatario = std::move(AValue); }
  const std::string& Origem() const { return FOrigem; }
  void SetOrigem(std::string AValue) { FOrigem = std::move(AValue); }
  const std::string& Referencia() const { return FReferencia; }
  void SetReferencia(std::string AValue) { FReferencia = std::move(AValue); }

  // The stored SMTP password in the clear: its characters from the last to the first, each
  // combined by exclusive-or with the constant of kChaveSenhaEmail. Throws std::runtime_error
  // naming the key (never its value) when the setting is not a whole number 0 to 255.
  static std::string UnscramblePassword(const std::string& AValue);

 private:
  std::unique_ptr<db::Query> GetDadosEmpresa();
  void RegistrarErro(const std::string& AMensagem);

  db::Connection& FConnection;
  std::string FEmpresa;
  std::string FAssunto;
  std::string FMensagem;
  std::string FDestinatario;
  std::string FOrigem;
  std::string FReferencia;
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_NOTIFICATION_H
