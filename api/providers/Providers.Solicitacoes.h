// TSolicitacoes: the monthly deadline most request kinds obey.
#ifndef QXB_API_PROVIDERS_PROVIDERS_SOLICITACOES_H
#define QXB_API_PROVIDERS_PROVIDERS_SOLICITACOES_H

#include <memory>
#include <string>

#include "api/providers/Providers.Web.Params.h"
#include "framework/response/Server.Response.Intf.h"
#include "platform/db/value.h"

namespace qxb {

// Requests for a month are accepted up to the limit day of web parameter 13 of that month (the
// month's last day when the limit is beyond it); a limit of 0, or no row 13, means no deadline.
// "Today" is rtl::Now(). One request thread, like the TWebParams it reads.
class TSolicitacoes {
 public:
  // `AWebParams` is not owned and must outlive the object.
  explicit TSolicitacoes(TWebParams& AWebParams);

  // The deadline of month `AMes` (1 to 12, as text) of year `AAno`; both blank (after trimming)
  // or either blank means the current month and year. Answers a new response, empty or with
  // exactly one error: "Informe um mês de 1 a 12!" or "Solicitações para o mês de <month in
  // lower case> foram encerradas dia <deadline day>". Callers make it their response, so they
  // call it last. Throws EConvertError for a month or year text that is not a whole number or a
  // year that forms no date, and what TWebParams throws for a malformed row 13.
  std::shared_ptr<IResponse> ValidaDataLimite(const std::string& AMes, const std::string& AAno);
  // The same for the month and year of `AData`.
  std::shared_ptr<IResponse> ValidaDataLimite(const db::Date& AData);

 private:
  TWebParams& FWebParams;
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_SOLICITACOES_H
