// TServiceSolicitacaoAdiantamentoDecimoTerceiro: an employee's request that part of the 13th
// salary be paid with the payroll of a later month of this year, within the share the company
// allows in a year; and the company's share and what the employee has used of it.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_ADIANTAMENTO_DECIMO_TERCEIRO_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_ADIANTAMENTO_DECIMO_TERCEIRO_H

#include <string>
#include <vector>

#include "api/services/Services.Solicitacao.Base.h"
#include "framework/params/Request.Params.h"
#include "platform/db/value.h"

namespace qxb {

// Requests are stored in QXBWEBSOLICITACAO13SALARIO as pending, without an approval e-mail. A
// worker may not ask beyond the company's share (EMPRESA.PERCADTO13SAL) counting the approved
// requests and the advances the payroll already paid in the year (event 912), nor twice for one
// month while a request of it is pending or approved, nor for November or December, a month not
// after the current one, or another year; political agents get no 13th salary. Percentages are
// exact to four decimal places. One request thread, like every service.
class TServiceSolicitacaoAdiantamentoDecimoTerceiro : public TServiceSolicitacaoBase {
 public:
  TServiceSolicitacaoAdiantamentoDecimoTerceiro();

  // {"limiteEmpresa": the company's share, "totalFuncionario": what the worker used in the year}
  // as JSON text, each number with at most four decimals and at least one ("50.0", "12.5",
  // "0.0"), for the query keys "empresa", "registro" and "ano". A key that is absent raises
  // std::runtime_error "Informe a empresa do funcionário", "Informe o registro do funcionário" or
  // "Informe o ano base" (checked in that order); an empty value counts as given.
  std::string GetLimites(const TQueryParams& AQueryParams);

 protected:
  std::vector<TValidacao> Validacoes() override;

 private:
  // PERCADTO13SAL of the company; 0 when it has no row or the column is null.
  db::Decimal GetLimiteEmpresa(const std::string& AEmpresa);
  // The approved requests' percentages of the year plus the payroll's advances of the year.
  db::Decimal GetTotalFuncionario(const std::string& AEmpresa, const std::string& ARegistro,
                                  const std::string& AAno);
  bool ExisteSolicitacaoNoMes();
};

// `value` written as the limits answer writes it: plain decimal, "." separator, no trailing
// zeros, ".0" when no decimal point remains. Pure.
std::string format_percentage(const db::Decimal& value);

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_ADIANTAMENTO_DECIMO_TERCEIRO_H
