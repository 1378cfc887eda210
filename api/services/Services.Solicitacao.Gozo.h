// TServiceSolicitacaoGozo: what the vacation and premium-leave requests share. Both store the
// days of rest (GOZOINI to GOZOFIM), the days sold back (DIASABONO), the acquisition period the
// days come from and the month of payment, with the same columns, defaults, checks, messages and
// approval e-mail; they differ in their table, their web parameters, the payroll tables that say
// which period is open and how many days it has left, and the closed-reference rule, which only
// the vacation request has.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_GOZO_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_GOZO_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/services/Services.Solicitacao.Base.h"

namespace qxb {

// The parts in which a kind of leave request differs.
struct TSolicitacaoGozo {
  // The request table; its columns are those of every leave request.
  std::string Tabela;
  // ftInteger for a vacation period (a FERIAS.CODIGO), ftSmallint for a licence item.
  db::FieldType TipoPeriodoAquisitivo = db::ftInteger;
  // Whether the status, request-time and hash columns are hidden from answers (and so never
  // read from a body); the approval hash is left out of a POST answer either way.
  bool OcultarColunasServidor = false;
  // Web parameters: the approval e-mail, the employee chooses the acquisition period, the
  // employee gives the month of payment, the day count must be the remaining days or half.
  bool (TWebParams::*EmailLigado)() = nullptr;
  bool (TWebParams::*PermiteSelecionarPeriodoAquisitivo)() = nullptr;
  bool (TWebParams::*PermiteInformarDadosPagamento)() = nullptr;
  bool (TWebParams::*PermiteGozoInteiroOuMetade)() = nullptr;
  TSolicitacaoEmail Email;
  // "[{acao}]" of the mail: what the worker did ("solicitou férias").
  std::string Acao;
};

// One request thread, like every service.
class TServiceSolicitacaoGozo : public TServiceSolicitacaoBase {
 protected:
  explicit TServiceSolicitacaoGozo(TSolicitacaoGozo ARegras);

  // The worker's oldest open acquisition period; 0 when there is none (or the worker was
  // dismissed). Database errors raise.
  virtual int GetPeriodoAquisitivoPendente() = 0;
  // The days left of the request's acquisition period; 0 when the period is unknown, which
  // turns the whole-or-half rule off.
  virtual int GetDiasGozoRestante() = 0;
  // Whether the month of payment falls in a payroll reference already closed; the base: never.
  virtual bool ReferenciaEncerrada();

  // Without parameter "informar pagamento": the current month and year; without "selecionar
  // período": the oldest open period (0 when none).
  void PreencherPadroes() override;
  // The rest's dates, the acquisition period, the month of payment, the closed reference.
  std::vector<TValidacao> Validacoes() override;
  TSubstituicoes CamposMensagem() override;

  const TSolicitacaoGozo& Regras() const { return FRegras; }
  bool Parametro(bool (TWebParams::*AGetter)()) { return (WebParams().*AGetter)(); }

 private:
  std::optional<std::string> ValidarPeriodoGozo();
  std::optional<std::string> ValidarPeriodoAquisitivo();
  // Another request of the worker, not yet at status 1, with the same dates / the same payment
  // year and month texts.
  bool ExistePeriodoGozo();
  bool ExisteMesPagamento();
  bool ExisteSolicitacao(const std::string& ACondicao,
                         const std::function<void(db::Query&)>& ABind);

  TSolicitacaoGozo FRegras;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_GOZO_H
