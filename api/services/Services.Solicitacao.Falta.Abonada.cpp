/*
 * The excused-absence request kind. FaltaAbonada describes the table to TServiceSolicitacaoBase,
 * and the constructor sets the record, list and count queries. Validacoes requires a day that is
 * not before today, and CamposMensagem fills the approval mail's message and reason. hoje is the
 * only reading of the clock here, so a test that fixes rtl::Now also fixes the retroactive check.
 */
#include "api/services/Services.Solicitacao.Falta.Abonada.h"

#include "api/providers/Providers.Templates.h"
#include "api/services/read_helpers.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

// Company and registration live in ENTIDADE and REGISTRO_TRABALHADOR in this table. The base's
// Empresa() and Registro() read them through these names. The deadline month is the month of the
// absence day.
TSolicitacaoKind FaltaAbonada() {
  TSolicitacaoKind kind;
  kind.Tabela = "QXBWEBSOLICITACAOFALTAABONADA";
  kind.CampoProtocolo = "PROTOCOLO";
  kind.CampoEmpresa = "ENTIDADE";
  kind.CampoRegistro = "REGISTRO_TRABALHADOR";
  kind.CampoDataSolicitacao = "DATA_SOLICITACAO";
  kind.CamposSituacao = {"SITUACAO_RH", "SITUACAO_RESPONSAVEL"};
  kind.CampoHash = "HASH";
  kind.CampoResponsavel = "REGISTRO_RESPONSAVEL";
  kind.Prazo = TPrazoSolicitacao::Data;
  kind.CampoPrazoData = "DATA_ABONO";
  kind.EmailLigado = &TWebParams::EnviarEmailAprovacaoFaltaAbonada;
  kind.Email = {"QXB-Web - Avaliação de Falta Abonada - Protocolo: %s", "QXB_FALTA_ABONADA",
                "http://:baseUrl/qxbweb/avaliacaoFaltaAbonada.xhtml?hash=:hash&acao=:acao",
                TTemplates::kSolicitacoesSimples, "Avaliação de Falta Abonada"};
  return kind;
}

// Today as a date with no time, so the retroactive check compares whole days. An absence dated
// today passes, and one dated yesterday fails.
db::Date hoje() {
  const rtl::DateTime now = rtl::Now();
  return {now.year, now.month, now.day};
}

}  // namespace

TServiceFaltaAbonada::TServiceFaltaAbonada() : TServiceSolicitacaoBase(FaltaAbonada()) {
  // Only the record query reads the quoted hash. The list and count join TRABALHADOR, matching
  // ENTIDADE to its EMPRESA and REGISTRO_TRABALHADOR to its REGISTRO.
  qryCadastro.SQL().SetText(
      "select F.PROTOCOLO, F.ENTIDADE, F.REGISTRO_TRABALHADOR, F.DATA_ABONO, F.DATA_SOLICITACAO,\n"
      "  F.MOTIVO, F.REGISTRO_RESPONSAVEL, F.SITUACAO_RESPONSAVEL, F.DATA_RESP_RESPONSAVEL,\n"
      "  F.SITUACAO_RH, F.DATA_RESP_RH, F.\"HASH\"\n"
      "from QXBWEBSOLICITACAOFALTAABONADA F");
  qryCadastro.Update().UpdateTableName = "QXBWEBSOLICITACAOFALTAABONADA";
  services::declare_record_fields(qryCadastro,
                                  {{"PROTOCOLO", db::ftFixedChar, 16, false},
                                   {"ENTIDADE", db::ftFixedChar, 3},
                                   {"REGISTRO_TRABALHADOR", db::ftFixedChar, 6},
                                   {"DATA_ABONO", db::ftTimeStamp, 0},
                                   {"DATA_SOLICITACAO", db::ftTimeStamp, 0, false},
                                   {"MOTIVO", db::ftString, 100},
                                   {"REGISTRO_RESPONSAVEL", db::ftFixedChar, 6, false},
                                   {"SITUACAO_RESPONSAVEL", db::ftInteger, 0, false},
                                   {"DATA_RESP_RESPONSAVEL", db::ftTimeStamp, 0, false},
                                   {"SITUACAO_RH", db::ftInteger, 0, false},
                                   {"DATA_RESP_RH", db::ftTimeStamp, 0, false},
                                   {"HASH", db::ftFixedChar, 32, false}});
  qryCadastro.FieldByName("HASH").SetOrigin("\"HASH\"");

  qryPesquisa.SQL().SetText(
      "select F.PROTOCOLO, F.ENTIDADE, F.REGISTRO_TRABALHADOR, F.DATA_ABONO, F.DATA_SOLICITACAO,\n"
      "  F.MOTIVO, F.REGISTRO_RESPONSAVEL, F.SITUACAO_RESPONSAVEL, F.DATA_RESP_RESPONSAVEL,\n"
      "  F.SITUACAO_RH, F.DATA_RESP_RH\n"
      "from QXBWEBSOLICITACAOFALTAABONADA F\n"
      "inner join TRABALHADOR T on T.EMPRESA = F.ENTIDADE and T.REGISTRO = F.REGISTRO_TRABALHADOR");
  qryRecordCount.SQL().SetText(
      "select cast(count(F.PROTOCOLO) as bigint) as \"COUNT\"\n"
      "from QXBWEBSOLICITACAOFALTAABONADA F\n"
      "inner join TRABALHADOR T on T.EMPRESA = F.ENTIDADE and T.REGISTRO = F.REGISTRO_TRABALHADOR");
}

// The second check runs only after the first has found a day, so it never compares a null field
// against today.
std::vector<TServiceSolicitacaoBase::TValidacao> TServiceFaltaAbonada::Validacoes() {
  return {
      [this]() -> std::optional<std::string> {
        if (Campo("DATA_ABONO").IsNull()) return "É obrigatório informar a data do abono!";
        return std::nullopt;
      },
      [this]() -> std::optional<std::string> {
        if (Campo("DATA_ABONO").AsDate() < hoje()) {
          return "Não é permitido solicitar falta abonada retroativa!";
        }
        return std::nullopt;
      },
  };
}

// The day is formatted from its date part only. The reason typed by the employee goes through
// FormatarObservacao before it reaches the mail.
TServiceSolicitacaoBase::TSubstituicoes TServiceFaltaAbonada::CamposMensagem() {
  const db::Date abono = Campo("DATA_ABONO").AsDate();
  const std::string mensagem =
      "O trabalhador <b>" + Trabalhador().GetNome(Empresa(), Registro()) +
      "</b> solicitou uma falta abonada para o dia <b>" +
      rtl::FormatDateTime("dd/mm/yyyy", {abono.year, abono.month, abono.day}) + "</b>";
  return {{"[{mensagem}]", mensagem},
          {"[{motivo}]", TTemplates::FormatarObservacao(Campo("MOTIVO").AsString())}};
}

}  // namespace qxb
