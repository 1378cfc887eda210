/*
 * Handles a worker's request to have part of the 13th salary paid in a given month. The
 * constructor points the base request service's record, search and count queries at
 * QXBWEBSOLICITACAO13SALARIO, and Validacoes lists the checks on a request. GetTotalFuncionario
 * reads what the worker has used in a year and GetLimiteEmpresa reads the company's share.
 * GetLimites returns both as JSON, and one check adds the requested percentage to the used total
 * and compares the sum with the share. Percentages are compared as fixed-point integers of four
 * decimals, not as floats.
 */
#include "api/services/Services.Solicitacao.Adiantamento.Decimo.Terceiro.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "api/services/read_helpers.h"
#include "framework/data/DataSet.Factory.h"
#include "framework/params/param_values.h"
#include "framework/utils/text_utils.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"
#include "platform/web/json_writer.h"

namespace qxb {
namespace {

// Every percentage keeps four decimal places, so 12.5 is held as 125000 units.
constexpr int kEscala = 4;
// The payroll event of the 13th-salary advance.
constexpr const char* kEventoAdiantamento13 = "912";

// Maps the base service's generic roles onto this table's columns. The deadline is a month and a
// year, read from PAGAMENTO_MES and PAGAMENTO_ANO.
TSolicitacaoKind AdiantamentoDecimoTerceiro() {
  TSolicitacaoKind kind;
  kind.Tabela = "QXBWEBSOLICITACAO13SALARIO";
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

// The nine columns, in the order of the answers.
void declare_13_columns(db::Query& query, bool all_visible) {
  // The list follows kColunas13 column for column. qryCadastro passes false for all_visible and
  // qryPesquisa passes true.
  services::declare_record_fields(query,
                                  {{"PROTOCOLO", db::ftFixedChar, 16, false},
                                   {"ENTIDADE", db::ftString, 3},
                                   {"REGISTRO", db::ftString, 6},
                                   {"PORCENTAGEM", db::ftFloat, 0},
                                   {"PAGAMENTO_MES", db::ftFixedChar, 2},
                                   {"PAGAMENTO_ANO", db::ftFixedChar, 4},
                                   {"DATA_SOLICITACAO", db::ftTimeStamp, 0, false},
                                   {"SITUACAO", db::ftInteger, 0, false},
                                   {"RESPOSTA_RH", db::ftString, 100, false}},
                                  all_visible);
}

constexpr const char* kColunas13 =
    "select S.PROTOCOLO, S.ENTIDADE, S.REGISTRO, S.PORCENTAGEM, S.PAGAMENTO_MES, "
    "S.PAGAMENTO_ANO, S.DATA_SOLICITACAO, S.SITUACAO, S.RESPOSTA_RH\n";
// The inner join drops requests that have no worker row. The count query reuses this text, so the
// count matches the search rows.
constexpr const char* k13ComTrabalhador =
    "from QXBWEBSOLICITACAO13SALARIO S\n"
    "inner join TRABALHADOR T on T.EMPRESA = S.ENTIDADE and T.REGISTRO = S.REGISTRO";

// `value` as a fixed-point number of four decimals; nullopt when it is too large to be one, which
// is far beyond any share a company can allow.
std::optional<db::Decimal> fixo(double value) {
  // The test is written as a negated less-than, so NaN also gives nullopt. The bound keeps the
  // value below 9e18 units of 0.0001, within the 64-bit total that the limit check adds into.
  if (!(std::fabs(value) < 9e14)) return std::nullopt;
  return db::Value(value).as_decimal(kEscala);
}

// A stored month as a number; nullopt when it is none.
std::optional<int> mes_numerico(const std::string& text) {
  try {
    // read_integer raises EConvertError on text that is not an integer, such as blank text, and
    // that becomes nullopt. "07" gives 7.
    return static_cast<int>(read_integer(text, INT_MIN, INT_MAX));
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string format_percentage(const db::Decimal& value) {
  std::string written = db::format_decimal(value);
  // When format_decimal writes "50", the answer is "50.0"; "12.5" is kept as written.
  if (written.find('.') == std::string::npos) written += ".0";
  return written;
}

TServiceSolicitacaoAdiantamentoDecimoTerceiro::TServiceSolicitacaoAdiantamentoDecimoTerceiro()
    : TServiceSolicitacaoBase(AdiantamentoDecimoTerceiro()) {
  // The record query reads only the request table and writes back to it through UpdateTableName.
  // Search and count also join TRABALHADOR.
  qryCadastro.SQL().SetText(std::string(kColunas13) + "from QXBWEBSOLICITACAO13SALARIO S");
  qryCadastro.Update().UpdateTableName = "QXBWEBSOLICITACAO13SALARIO";
  declare_13_columns(qryCadastro, false);

  qryPesquisa.SQL().SetText(std::string(kColunas13) + k13ComTrabalhador);
  declare_13_columns(qryPesquisa, true);

  qryRecordCount.SQL().SetText(
      std::string("select cast(count(S.PROTOCOLO) as bigint) as \"COUNT\"\n") + k13ComTrabalhador);
}

std::string TServiceSolicitacaoAdiantamentoDecimoTerceiro::GetLimites(
    const TQueryParams& AQueryParams) {
  // Keys are checked in the order of the calls below, so a request missing both empresa and ano
  // reports the empresa message.
  auto required = [&](const char* key, const char* message) -> const std::string& {
    const auto found = AQueryParams.find(key);
    if (found == AQueryParams.end()) throw std::runtime_error(message);
    return found->second;
  };
  const std::string& empresa = required("empresa", "Informe a empresa do funcionário");
  const std::string& registro = required("registro", "Informe o registro do funcionário");
  const std::string& ano = required("ano", "Informe o ano base");
  const db::Decimal total = GetTotalFuncionario(empresa, registro, ano);
  const db::Decimal limite = GetLimiteEmpresa(empresa);

  std::string out;
  web::JsonWriter writer(out);
  writer.BeginObject();
  writer.Key("limiteEmpresa");
  // RawNumber writes the text unquoted, so the JSON carries numbers such as 50.0 rather than
  // strings.
  writer.RawNumber(format_percentage(limite));
  writer.Key("totalFuncionario");
  writer.RawNumber(format_percentage(total));
  writer.EndObject();
  return out;
}

db::Decimal TServiceSolicitacaoAdiantamentoDecimoTerceiro::GetLimiteEmpresa(
    const std::string& AEmpresa) {
  const auto factory = TDataSetFactory::GetInstance(&GetConnection());
  db::Query& query = *factory->NewQuery(true);
  query.SQL().SetText("select E.PERCADTO13SAL from EMPRESA E where E.CODIGO = :EMPRESA");
  query.ParamByName("EMPRESA").SetValue(AEmpresa);
  query.Open();
  // When the company has no row the limit is 0 at four decimals, so any positive request exceeds
  // it.
  if (query.IsEmpty()) return {0, kEscala};
  return query.FieldByName("PERCADTO13SAL").AsValue().as_decimal(kEscala);
}

db::Decimal TServiceSolicitacaoAdiantamentoDecimoTerceiro::GetTotalFuncionario(
    const std::string& AEmpresa, const std::string& ARegistro, const std::string& AAno) {
  // Each partial sum is rounded to four decimals before they are added, so the total is exact.
  const auto factory = TDataSetFactory::GetInstance(&GetConnection());
  db::Query& query = *factory->NewQuery(true);
  // union all keeps both partial rows even when they are equal. Plain union would merge 10.0 and
  // 10.0 into one row, and the total would drop from 20 to 10. Each branch coalesces its sum to 0,
  // so the outer sum never sees null.
  query.SQL().SetText(
      "select cast(sum(U.PORCENTAGEM) as numeric(18, 4)) as PORCENTAGEM from (\n"
      "  select cast(coalesce(sum(S.PORCENTAGEM), 0) as numeric(18, 4)) as PORCENTAGEM\n"
      "  from QXBWEBSOLICITACAO13SALARIO S\n"
      "  where S.ENTIDADE = :EMPRESA and S.REGISTRO = :REGISTRO and S.PAGAMENTO_ANO = :ANO\n"
      "    and S.SITUACAO = 1\n"
      "  union all\n"
      "  select cast(coalesce(sum(M.PORCENTAGEM), 0) as numeric(18, 4))\n"
      "  from REFERENCIA R\n"
      "  join MOVIMENTO M on M.EMPRESA = R.EMPRESA and M.REFERENCIA = R.CODIGO\n"
      "  where R.EMPRESA = :EMPRESA and M.REGISTRO = :REGISTRO and M.EVENTO = :EVENTO\n"
      "    and R.ANO = :ANO) U");
  query.ParamByName("EMPRESA").SetValue(AEmpresa);
  query.ParamByName("REGISTRO").SetValue(ARegistro);
  query.ParamByName("ANO").SetValue(AAno);
  // Only payroll movements of this event count as advances already paid.
  query.ParamByName("EVENTO").SetValue(kEventoAdiantamento13);
  query.Open();
  return query.FieldByName("PORCENTAGEM").AsValue().as_decimal(kEscala);
}

bool TServiceSolicitacaoAdiantamentoDecimoTerceiro::ExisteSolicitacaoNoMes() {
  // Months are compared as numbers: "7" and "07" are one month, whichever form each request used.
  const auto factory = TDataSetFactory::GetInstance(&GetConnection());
  db::Query& query = *factory->NewQuery(true);
  query.SQL().SetText(
      "select S.PAGAMENTO_MES from QXBWEBSOLICITACAO13SALARIO S\n"
      "where S.ENTIDADE = :ENTIDADE and S.REGISTRO = :REGISTRO\n"
      "  and S.PAGAMENTO_ANO = :PAGAMENTO_ANO and S.SITUACAO in (0, 1)");
  // The request's own entity, registration and year select the stored requests it could collide
  // with. Only situations 0 and 1 are read.
  for (const char* name : {"ENTIDADE", "REGISTRO", "PAGAMENTO_ANO"}) {
    query.ParamByName(name).SetValue(Campo(name).AsString());
  }
  query.Open();
  const std::string mes = text::trim(Campo("PAGAMENTO_MES").AsString());
  const int numero = CampoInteiro("PAGAMENTO_MES");
  // A stored month matches when its trimmed text is the same or its number is the same. Stored
  // text that is not a number can match only as text.
  for (query.First(); !query.Eof(); query.Next()) {
    const std::string gravado = text::trim(query.FieldByName("PAGAMENTO_MES").AsString());
    if (gravado == mes || mes_numerico(gravado) == numero) return true;
  }
  return false;
}

std::vector<TServiceSolicitacaoBase::TValidacao>
TServiceSolicitacaoAdiantamentoDecimoTerceiro::Validacoes() {
  using Mensagem = std::optional<std::string>;
  // Each check returns the message to reject with, or nullopt to pass. They are listed in this
  // order.
  return {
      [this]() -> Mensagem {
        if (text::is_blank(Campo("PAGAMENTO_MES").AsString())) return "Informe o mês de pagamento!";
        return std::nullopt;
      },
      [this]() -> Mensagem {
        if (text::is_blank(Campo("PAGAMENTO_ANO").AsString())) return "Informe o ano de pagamento!";
        return std::nullopt;
      },
      [this]() -> Mensagem {
        const db::Field& porcentagem = Campo("PORCENTAGEM");
        const std::optional<db::Decimal> valor = fixo(porcentagem.AsFloat());
        // A value too large for fixo is judged on its raw float. A tiny share such as 0.00001
        // becomes 0 units at four decimals and is rejected as not above zero.
        const bool positiva = valor ? valor->unscaled > 0 : porcentagem.AsFloat() > 0;
        if (text::is_blank(porcentagem.AsString()) || !positiva) {
          return "Informe uma porcentagem maior que zero!";
        }
        return std::nullopt;
      },
      [this]() -> Mensagem {
        if (Trabalhador().IsAgentePolitico(Empresa(), Registro())) {
          return "Agentes políticos não beneficiam se de 13º salário.";
        }
        return std::nullopt;
      },
      [this]() -> Mensagem {
        const std::optional<db::Decimal> pedido = fixo(Campo("PORCENTAGEM").AsFloat());
        const db::Decimal usado =
            GetTotalFuncionario(Empresa(), Registro(), Campo("PAGAMENTO_ANO").AsString());
        const db::Decimal limite = GetLimiteEmpresa(Empresa());
        int64_t total = 0;
        // A sum that overflows, or a request that fixo cannot convert, counts as over the limit.
        // With 40 used, 15.5 asked and a share of 50, the sum is 400000 + 155000 = 555000 >
        // 500000, so the request is rejected. Asking 10 gives exactly 500000, which passes.
        if (!pedido || __builtin_add_overflow(usado.unscaled, pedido->unscaled, &total) ||
            total > limite.unscaled) {
          return "O valor solicitado supera o limite permitido.";
        }
        return std::nullopt;
      },
      [this]() -> Mensagem {
        if (CampoInteiro("PAGAMENTO_MES") >= 11) {
          return "Os meses de novembro e dezembro não podem ser utilizados para pagamento!";
        }
        return std::nullopt;
      },
      [this]() -> Mensagem {
        // The month must come after the current one: in month 5, month 5 is rejected and month 6
        // passes. Together with the check above, no month is left from October on.
        if (rtl::Now().month >= CampoInteiro("PAGAMENTO_MES")) {
          return "O mês de pagamento deve ser no futuro!";
        }
        return std::nullopt;
      },
      [this]() -> Mensagem {
        if (CampoInteiro("PAGAMENTO_ANO") != rtl::Now().year) {
          return "O ano do pagamento deve ser o ano atual!";
        }
        return std::nullopt;
      },
      [this]() -> Mensagem {
        if (ExisteSolicitacaoNoMes()) {
          return "Existe uma solicitação aprovada ou pendente neste mês de pagamento!";
        }
        return std::nullopt;
      },
  };
}

}  // namespace qxb
