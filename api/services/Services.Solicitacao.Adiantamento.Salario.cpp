/*
 * Handles a worker's request for a salary advance in a chosen payment month. The constructor
 * points the base request service's record, search and count queries at
 * QXBWEBSOLICITACAOADIANTAMENTO. Validacoes lists the checks on a request: one queries the table
 * for a pending request of the same worker, and the others test the month and year fields of the
 * request itself.
 */
#include "api/services/Services.Solicitacao.Adiantamento.Salario.h"

#include <optional>
#include <string>
#include <tuple>

#include "api/services/read_helpers.h"
#include "framework/data/DataSet.Factory.h"
#include "framework/utils/text_utils.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

// Maps the base service's generic roles onto this table's columns. The deadline is a month and a
// year, read from PAGAMENTO_MES and PAGAMENTO_ANO.
TSolicitacaoKind AdiantamentoSalario() {
  TSolicitacaoKind kind;
  kind.Tabela = "QXBWEBSOLICITACAOADIANTAMENTO";
  kind.CampoProtocolo = "PROTOCOLO";
  kind.CampoEmpresa = "ENTIDADE";
  kind.CampoRegistro = "REGISTRO";
  kind.CampoDataSolicitacao = "DATA_SOLICITACAO";
  kind.CamposSituacao = {"SITUACAO"};
  kind.Prazo = TPrazoSolicitacao::MesAno;
  kind.CampoPrazoMes = "PAGAMENTO_MES";
  kind.CampoPrazoAno = "PAGAMENTO_ANO";
  return kind;
}

// The ten columns, in the order of the answers.
void declare_adiantamento_columns(db::Query& query, bool all_visible) {
  // The list follows kColunasAdiantamento column for column. qryCadastro passes false for
  // all_visible and qryPesquisa passes true.
  services::declare_record_fields(query,
                                  {{"PROTOCOLO", db::ftFixedChar, 16, false},
                                   {"ENTIDADE", db::ftString, 3},
                                   {"REGISTRO", db::ftString, 6},
                                   {"PAGAMENTO_MES", db::ftFixedChar, 2},
                                   {"PAGAMENTO_ANO", db::ftFixedChar, 4},
                                   {"DATA_SOLICITACAO", db::ftTimeStamp, 0, false},
                                   {"SITUACAO", db::ftInteger, 0, false},
                                   {"REPOSTA_RH", db::ftString, 100, false},
                                   {"TIMESTAMP_RESPOSTA", db::ftTimeStamp, 0, false},
                                   {"VALOR_ADIANTAMENTO", db::ftInteger, 0, false}},
                                  all_visible);
}

constexpr const char* kColunasAdiantamento =
    "select S.PROTOCOLO, S.ENTIDADE, S.REGISTRO, S.PAGAMENTO_MES, S.PAGAMENTO_ANO, "
    "S.DATA_SOLICITACAO, S.SITUACAO, S.REPOSTA_RH, S.TIMESTAMP_RESPOSTA, S.VALOR_ADIANTAMENTO\n";
// The inner join drops requests that have no worker row. The count query reuses this text, so the
// count matches the search rows.
constexpr const char* kAdiantamentoComTrabalhador =
    "from QXBWEBSOLICITACAOADIANTAMENTO S\n"
    "inner join TRABALHADOR T on T.EMPRESA = S.ENTIDADE and T.REGISTRO = S.REGISTRO";

}  // namespace

TServiceSolicitacaoAdiantamentoSalario::TServiceSolicitacaoAdiantamentoSalario()
    : TServiceSolicitacaoBase(AdiantamentoSalario()) {
  qryCadastro.SQL().SetText(std::string(kColunasAdiantamento) +
                            "from QXBWEBSOLICITACAOADIANTAMENTO S");
  qryCadastro.Update().UpdateTableName = "QXBWEBSOLICITACAOADIANTAMENTO";
  declare_adiantamento_columns(qryCadastro, false);

  qryPesquisa.SQL().SetText(std::string(kColunasAdiantamento) + kAdiantamentoComTrabalhador);
  declare_adiantamento_columns(qryPesquisa, true);

  qryRecordCount.SQL().SetText(
      std::string("select cast(count(S.PROTOCOLO) as bigint) as \"COUNT\"\n") +
      kAdiantamentoComTrabalhador);
}

// Counts the worker's requests in situation '0' over every month and year, so a single pending
// request blocks any new one, whatever month it names.
bool TServiceSolicitacaoAdiantamentoSalario::ExisteSolicitacaoPendente() {
  const auto factory = TDataSetFactory::GetInstance(&GetConnection());
  db::Query& query = *factory->NewQuery(true);
  query.SQL().SetText(
      "select count(S.PROTOCOLO) as TOTAL from QXBWEBSOLICITACAOADIANTAMENTO S\n"
      "where S.ENTIDADE = :ENTIDADE and S.REGISTRO = :REGISTRO and S.SITUACAO = '0'");
  query.ParamByName("ENTIDADE").SetValue(Empresa());
  query.ParamByName("REGISTRO").SetValue(Registro());
  query.Open();
  return query.FieldByName("TOTAL").AsLargeInt() > 0;
}

std::vector<TServiceSolicitacaoBase::TValidacao>
TServiceSolicitacaoAdiantamentoSalario::Validacoes() {
  using Mensagem = std::optional<std::string>;
  // Each check returns the message to reject with, or nullopt to pass. They are listed in this
  // order, with the blank-field checks before the range checks that read the same fields as
  // numbers.
  return {
      [this]() -> Mensagem {
        if (text::is_blank(Campo("PAGAMENTO_MES").AsString())) return "Informe o mês do pagamento!";
        return std::nullopt;
      },
      [this]() -> Mensagem {
        if (text::is_blank(Campo("PAGAMENTO_ANO").AsString())) return "Informe o ano do pagamento!";
        return std::nullopt;
      },
      [this]() -> Mensagem {
        if (ExisteSolicitacaoPendente()) {
          return "Não é possível solicitar um novo adiantamento enquanto existir uma solicitação "
                 "pendente para este contrato!";
        }
        return std::nullopt;
      },
      [this]() -> Mensagem {
        const int mes = CampoInteiro("PAGAMENTO_MES");
        if (mes < 1 || mes > 12) return "O mês informado é inválido!";
        return std::nullopt;
      },
      [this]() -> Mensagem {
        const int ano = CampoInteiro("PAGAMENTO_ANO");
        // Only four-digit years pass.
        if (ano < 1000 || ano > 9999) return "O ano informado é inválido!";
        return std::nullopt;
      },
      [this]() -> Mensagem {
        const rtl::DateTime hoje = rtl::Now();
        const int mes = CampoInteiro("PAGAMENTO_MES");
        const int ano = CampoInteiro("PAGAMENTO_ANO");
        // std::tie compares the year first, then the month. In month 5 of year N, (N, 4) is
        // rejected, (N, 5) passes because the current month is allowed, and (N + 1, 1) passes.
        if (std::tie(ano, mes) < std::tie(hoje.year, hoje.month)) {
          return "O mês e ano solicitado para pagamento é menor que o mês e ano atual!";
        }
        return std::nullopt;
      },
  };
}

}  // namespace qxb
