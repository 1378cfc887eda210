/*
 * Builds the shared service for leave requests that store a rest period, days sold back, an
 * acquisition period and a month of payment. The constructor derives the base's request kind from
 * the TSolicitacaoGozo rules, then writes the record, list and count SQL over the rules' table.
 * PreencherPadroes fills what the parameters leave to the server, Validacoes checks dates, period,
 * duplicates and the closed reference, and CamposMensagem fills the e-mail placeholders. Each
 * subclass answers the open period and the remaining days through the two pure virtual queries.
 */
#include "api/services/Services.Solicitacao.Gozo.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "api/providers/Providers.Templates.h"
#include "api/providers/Providers.Types.Situacao.Solicitacao.h"
#include "api/services/read_helpers.h"
#include "framework/utils/text_utils.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

// Every leave request shares these column names; only the table, the e-mail switch and the e-mail
// text come from the rules. Deadlines are by month and year, read from PAGTOMES and PAGTOANO, so
// those must be filled even when the employee may not give them.
TSolicitacaoKind kind_of(const TSolicitacaoGozo& regras) {
  TSolicitacaoKind kind;
  kind.Tabela = regras.Tabela;
  kind.CampoProtocolo = "ID";
  kind.CampoEmpresa = "EMPRESA";
  kind.CampoRegistro = "REGISTRO";
  kind.CampoDataSolicitacao = "TIMESTAMPSOLICITACAO";
  kind.CamposSituacao = {"SITUACAO", "SITUACAO_RESPONSAVEL"};
  kind.CampoHash = "HASH";
  kind.CampoResponsavel = "REGISTRO_RESPONSAVEL";
  kind.Prazo = TPrazoSolicitacao::MesAno;
  kind.CampoPrazoMes = "PAGTOMES";
  kind.CampoPrazoAno = "PAGTOANO";
  kind.EmailLigado = regras.EmailLigado;
  kind.Email = regras.Email;
  return kind;
}

// Writes day/month/year zero-padded, e.g. day 5 and month 7 give "05/07/" followed by the year in
// at least four digits; snprintf truncates anything longer than the 16-byte buffer.
std::string dd_mm_yyyy(const db::Date& date) {
  char written[16];
  std::snprintf(written, sizeof written, "%02d/%02d/%04d", date.day, date.month, date.year);
  return written;
}

// Turns the date into a day count so two dates subtract to calendar days across month and year
// ends, e.g. 28 February to 1 March of a non-leap year gives 1.
std::chrono::sys_days days_of(const db::Date& date) {
  using namespace std::chrono;
  return sys_days{year{date.year} / month{static_cast<unsigned>(date.month)} /
                  day{static_cast<unsigned>(date.day)}};
}

}  // namespace

// The base is constructed first, so kind_of reads ARegras before it is moved into FRegras.
TServiceSolicitacaoGozo::TServiceSolicitacaoGozo(TSolicitacaoGozo ARegras)
    : TServiceSolicitacaoBase(kind_of(ARegras)), FRegras(std::move(ARegras)) {
  const std::string& tabela = FRegras.Tabela;
  const bool oculta = FRegras.OcultarColunasServidor;
  // Both the record query and the list query read these columns; only the record query adds HASH
  // and only the list adds TEXTO_RESPOSTA.
  const char* const colunas =
      "S.ID, S.EMPRESA, S.REGISTRO, S.DIASABONO, S.SITUACAO, S.TIMESTAMPSOLICITACAO,\n"
      "  S.TEXTO_SOLICITACAO, S.REGISTRO_RESPONSAVEL, S.SITUACAO_RESPONSAVEL";
  const char* const periodo = "S.GOZOINI, S.GOZOFIM, S.PERIODO_AQUISITIVO, S.PAGTOANO, S.PAGTOMES";

  // The record query has no join, so it selects a request whether or not its worker is in
  // TRABALHADOR.
  qryCadastro.SQL().SetText(std::string("select ") + colunas + ", S.HASH,\n  " + periodo +
                            "\nfrom " + tabela + " S");
  qryCadastro.Update().UpdateTableName = tabela;
  // The columns the server fills are hidden when `oculta`.
  services::declare_record_fields(qryCadastro,
                                  {{"ID", db::ftFixedChar, 16},
                                   {"EMPRESA", db::ftFixedChar, 3},
                                   {"REGISTRO", db::ftFixedChar, 6},
                                   {"DIASABONO", db::ftSmallint, 0},
                                   {"SITUACAO", db::ftInteger, 0, false},
                                   {"TIMESTAMPSOLICITACAO", db::ftTimeStamp, 0, false},
                                   {"TEXTO_SOLICITACAO", db::ftString, 100},
                                   {"REGISTRO_RESPONSAVEL", db::ftFixedChar, 6},
                                   {"SITUACAO_RESPONSAVEL", db::ftInteger, 0, false},
                                   {"HASH", db::ftFixedChar, 32, false},
                                   {"GOZOINI", db::ftDate, 0},
                                   {"GOZOFIM", db::ftDate, 0},
                                   {"PERIODO_AQUISITIVO", FRegras.TipoPeriodoAquisitivo, 0},
                                   {"PAGTOANO", db::ftString, 4},
                                   {"PAGTOMES", db::ftString, 2}},
                                  !oculta);

  // Requests of workers missing from TRABALHADOR are not listed.
  const std::string juncao = "\nfrom " + tabela +
                             " S\ninner join TRABALHADOR T on T.EMPRESA = S.EMPRESA and "
                             "T.REGISTRO = S.REGISTRO";
  qryPesquisa.SQL().SetText(std::string("select ") + colunas + ",\n  " + periodo +
                            ", S.TEXTO_RESPOSTA" + juncao);
  services::declare_fields(qryPesquisa, {{"ID", db::ftFixedChar, 16},
                                         {"EMPRESA", db::ftFixedChar, 3},
                                         {"REGISTRO", db::ftFixedChar, 6},
                                         {"DIASABONO", db::ftSmallint},
                                         {"SITUACAO", db::ftInteger},
                                         {"TIMESTAMPSOLICITACAO", db::ftTimeStamp},
                                         {"TEXTO_SOLICITACAO", db::ftString, 100},
                                         {"REGISTRO_RESPONSAVEL", db::ftFixedChar, 6},
                                         {"SITUACAO_RESPONSAVEL", db::ftInteger},
                                         {"GOZOINI", db::ftDate},
                                         {"GOZOFIM", db::ftDate},
                                         {"PERIODO_AQUISITIVO", FRegras.TipoPeriodoAquisitivo},
                                         {"PAGTOANO", db::ftString, 4},
                                         {"PAGTOMES", db::ftString, 2},
                                         {"TEXTO_RESPOSTA", db::ftString, 100}});
  // The count uses the same join as the list, so the total matches the rows listed.
  qryRecordCount.SQL().SetText("select cast(count(S.ID) as bigint) as \"COUNT\"" + juncao);
}

bool TServiceSolicitacaoGozo::ReferenciaEncerrada() { return false; }

void TServiceSolicitacaoGozo::PreencherPadroes() {
  // When the employee may not give the month of payment, today's is stored: the month zero-padded
  // (3 gives "03") and the year as plain digits, the texts ExisteMesPagamento later compares.
  if (!Parametro(FRegras.PermiteInformarDadosPagamento)) {
    const rtl::DateTime hoje = rtl::Now();
    char mes[8];
    std::snprintf(mes, sizeof mes, "%02d", hoje.month);
    Campo("PAGTOANO").SetValue(std::to_string(hoje.year));
    Campo("PAGTOMES").SetValue(mes);
  }
  if (!Parametro(FRegras.PermiteSelecionarPeriodoAquisitivo)) {
    // When the employee may not choose, the oldest open period is stored, 0 when there is none;
    // ValidarPeriodoAquisitivo rejects 0 only when choosing is allowed.
    Campo("PERIODO_AQUISITIVO").SetValue(GetPeriodoAquisitivoPendente());
  }
}

// The four checks, in this order: the rest's dates, the acquisition period, another request for
// the same month of payment, and the closed reference, which stays false unless a subclass
// overrides ReferenciaEncerrada.
std::vector<TServiceSolicitacaoBase::TValidacao> TServiceSolicitacaoGozo::Validacoes() {
  return {
      [this] { return ValidarPeriodoGozo(); },
      [this] { return ValidarPeriodoAquisitivo(); },
      [this]() -> std::optional<std::string> {
        if (ExisteMesPagamento()) return "Mês de pagamento já cadastrado!";
        return std::nullopt;
      },
      [this]() -> std::optional<std::string> {
        if (ReferenciaEncerrada()) {
          return "O mês e ano de pagamento estão inválidos. Essa referência já está fechada pelo "
                 "administrador do sistema!";
        }
        return std::nullopt;
      },
  };
}

std::optional<std::string> TServiceSolicitacaoGozo::ValidarPeriodoGozo() {
  const db::Field& inicio = Campo("GOZOINI");
  const db::Field& fim = Campo("GOZOFIM");
  // Both dates are required first, because days_of needs real dates.
  if (inicio.IsNull() || fim.IsNull()) return "É obrigatório informar o gozo inicial e final!";
  // For example, start on day 1 and end on day 10 of one month give 9; 0 or less, which includes
  // an equal start and end, is rejected.
  const auto dias_corridos = (days_of(fim.AsDate()) - days_of(inicio.AsDate())).count();
  if (dias_corridos <= 0) return "Gozo final não pode ser menor que o gozo inicial!";
  if (ExistePeriodoGozo()) return "Período de gozo já cadastrado!";
  if (!Campo("PERIODO_AQUISITIVO").IsNull() && Parametro(FRegras.PermiteGozoInteiroOuMetade)) {
    // Days counted inclusively plus the days sold: 1 to 10 with none sold gives 9 + 1 + 0 = 10.
    // Against 20 remaining it passes as the half, against 30 it fails, and 0 remaining skips the
    // rule.
    const long long dias = dias_corridos + 1 + Campo("DIASABONO").AsInteger();
    const long long restante = GetDiasGozoRestante();
    // Only the whole of the remaining days or an exact half: an odd remainder has no half.
    if (restante != 0 && dias != restante && dias * 2 != restante) {
      return "Quantidade de dias de gozo não é inteiro ou metade!";
    }
  }
  return std::nullopt;
}

std::optional<std::string> TServiceSolicitacaoGozo::ValidarPeriodoAquisitivo() {
  const db::Field& periodo = Campo("PERIODO_AQUISITIVO");
  if (Parametro(FRegras.PermiteSelecionarPeriodoAquisitivo) &&
      (periodo.IsNull() || periodo.AsInteger() == 0)) {
    return "Informe o período aquisito!";
  }
  return std::nullopt;
}

// Selects the current worker's requests in the rules' table that match ACondicao, leaving out
// approved ones. ACondicao is pasted into the SQL text, so its values must come only through
// ABind, which must set every parameter the condition names.
bool TServiceSolicitacaoGozo::ExisteSolicitacao(const std::string& ACondicao,
                                                const std::function<void(db::Query&)>& ABind) {
  bool existe = false;
  services::run_query(
      GetConnection(),
      "select S.ID from " + FRegras.Tabela +
          " S where S.EMPRESA = :EMPRESA and S.REGISTRO = :REGISTRO and " + ACondicao +
          " and S.SITUACAO <> " + std::to_string(Ord(TSituacaoSolicitacao::Aprovada)),
      [&](db::Query& query) {
        query.ParamByName("EMPRESA").SetValue(Empresa());
        query.ParamByName("REGISTRO").SetValue(Registro());
        // Runs after EMPRESA and REGISTRO are bound, so the condition's own parameters are set
        // last.
        ABind(query);
      },
      [&](db::Query& query) { existe = !query.IsEmpty(); });
  return existe;
}

bool TServiceSolicitacaoGozo::ExistePeriodoGozo() {
  // Only exactly equal start and end dates match; a period that overlaps with other dates is not
  // found.
  return ExisteSolicitacao("S.GOZOINI = :GOZOINICIO and S.GOZOFIM = :GOZOFIM",
                           [this](db::Query& query) {
                             query.ParamByName("GOZOINICIO").SetValue(Campo("GOZOINI").AsDate());
                             query.ParamByName("GOZOFIM").SetValue(Campo("GOZOFIM").AsDate());
                           });
}

bool TServiceSolicitacaoGozo::ExisteMesPagamento() {
  // The year and month are compared as the stored texts, so "3" and "03" do not match.
  return ExisteSolicitacao("S.PAGTOANO = :ANO and S.PAGTOMES = :MES", [this](db::Query& query) {
    query.ParamByName("ANO").SetValue(Campo("PAGTOANO").AsValue());
    query.ParamByName("MES").SetValue(Campo("PAGTOMES").AsValue());
  });
}

// The worker's name and the month of payment are HTML-escaped before going into the mail; the
// dates use dd_mm_yyyy, and an unset DIASABONO becomes an empty text.
TServiceSolicitacaoBase::TSubstituicoes TServiceSolicitacaoGozo::CamposMensagem() {
  const db::Field& abono = Campo("DIASABONO");
  return {
      {"[{acao}]", FRegras.Acao},
      {"[{trabalhador}]", text::html_escape(Trabalhador().GetNome(Empresa(), Registro()))},
      {"[{gozoInicial}]", dd_mm_yyyy(Campo("GOZOINI").AsDate())},
      {"[{gozoFinal}]", dd_mm_yyyy(Campo("GOZOFIM").AsDate())},
      {"[{mesPagamento}]",
       text::html_escape(Campo("PAGTOMES").AsString() + "/" + Campo("PAGTOANO").AsString())},
      {"[{diasAbono}]", abono.IsNull() ? std::string() : std::to_string(abono.AsInteger())},
      {"[{observacao}]", TTemplates::FormatarObservacao(Campo("TEXTO_SOLICITACAO").AsString())},
  };
}

}  // namespace qxb
