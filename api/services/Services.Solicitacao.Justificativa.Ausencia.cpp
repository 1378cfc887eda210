/*
 * Serves absence justifications kept in JUSTIFICAR_AUSENCIA through the shared request base. The
 * constructor passes the fixed request kind to the base and writes the record, list and count SQL.
 * PreencherPadroes stamps the type and the responsible manager's company. Validacoes runs the
 * period checks with ExistePeriodo as the duplicate test, and CamposMensagem builds the e-mail
 * text from the worker's name and the period as formatted by dia_hora.
 */
#include "api/services/Services.Solicitacao.Justificativa.Ausencia.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/providers/Providers.Templates.h"
#include "api/providers/Providers.Types.Justificativa.Ausencia.h"
#include "api/services/read_helpers.h"
#include "framework/data/DataSet.Factory.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

// The kind has no deadline (Nenhum) and two status columns, the HR one and the manager's. Its
// e-mail is switched by its own web parameter and uses the simple-request template.
TSolicitacaoKind JustificativaAusencia() {
  TSolicitacaoKind kind;
  kind.Tabela = "JUSTIFICAR_AUSENCIA";
  kind.CampoProtocolo = "ID";
  kind.CampoEmpresa = "EMPRESA";
  kind.CampoRegistro = "REGISTRO";
  kind.CampoDataSolicitacao = "TIMESTAMP_SOLICITACAO";
  kind.CamposSituacao = {"SITUACAO_RH", "SITUACAO_RESPONSAVEL"};
  kind.CampoHash = "HASH";
  kind.CampoResponsavel = "REGISTRO_RESPONSAVEL";
  kind.Prazo = TPrazoSolicitacao::Nenhum;
  kind.EmailLigado = &TWebParams::EnviarEmailAprovacaoFaltaJustificada;
  kind.Email = {"QXB-Web - Justificativa de Ausência - Protocolo: %s", "QXB_JUSTIFICATIVA_AUSENCIA",
                "http://:baseUrl/qxbweb/avaliacaoJustificativaAusencia.xhtml?hash=:hash&acao=:acao",
                TTemplates::kSolicitacoesSimples, "Justificativa de Ausência"};
  return kind;
}

// Keeps the date, hour and minute and drops the seconds, so a start at 14:30:59 is written with
// "14:30" after the date.
std::string dia_hora(const db::DateTime& AValue) {
  return rtl::FormatDateTime(
      "dd/mm/yyyy hh:mm",
      {AValue.date.year, AValue.date.month, AValue.date.day, AValue.time.hour, AValue.time.minute});
}

}  // namespace

TServiceSolicitacaoJustificativaAusencia::TServiceSolicitacaoJustificativaAusencia()
    : TServiceSolicitacaoBase(JustificativaAusencia()) {
  qryCadastro.SQL().SetText(
      "select J.ID, J.EMPRESA, J.REGISTRO, J.PERIODO_INICIO, J.PERIODO_TERMINO, J.TIPO, J.OBS,\n"
      "  J.SITUACAO_RH, J.TIMESTAMP_SOLICITACAO, J.TIMESTAMP_RESPOSTA, J.EMPRESA_RESPONSAVEL,\n"
      "  J.REGISTRO_RESPONSAVEL, J.SITUACAO_RESPONSAVEL, J.\"HASH\"\n"
      "from JUSTIFICAR_AUSENCIA J");
  qryCadastro.Update().UpdateTableName = "JUSTIFICAR_AUSENCIA";
  services::declare_record_fields(qryCadastro,
                                  {{"ID", db::ftFixedChar, 16, false},
                                   {"EMPRESA", db::ftFixedChar, 3},
                                   {"REGISTRO", db::ftFixedChar, 6},
                                   {"PERIODO_INICIO", db::ftTimeStamp, 0},
                                   {"PERIODO_TERMINO", db::ftTimeStamp, 0},
                                   {"TIPO", db::ftInteger, 0, false},
                                   {"OBS", db::ftString, 256},
                                   {"SITUACAO_RH", db::ftInteger, 0, false},
                                   {"TIMESTAMP_SOLICITACAO", db::ftTimeStamp, 0, false},
                                   {"TIMESTAMP_RESPOSTA", db::ftTimeStamp, 0, false},
                                   {"EMPRESA_RESPONSAVEL", db::ftFixedChar, 3, false},
                                   {"REGISTRO_RESPONSAVEL", db::ftFixedChar, 6, false},
                                   {"SITUACAO_RESPONSAVEL", db::ftInteger, 0, false},
                                   {"HASH", db::ftFixedChar, 32, false}});
  // The select names the column quoted, as J."HASH"; the field's origin takes the same quoted name
  // so that written statements name it the same way.
  qryCadastro.FieldByName("HASH").SetOrigin("\"HASH\"");

  // The list leaves out HASH and joins TRABALHADOR, so justifications of workers missing from that
  // table are not listed; the count below uses the same join, so its total matches.
  qryPesquisa.SQL().SetText(
      "select J.ID, J.EMPRESA, J.REGISTRO, J.PERIODO_INICIO, J.PERIODO_TERMINO, J.TIPO, J.OBS,\n"
      "  J.SITUACAO_RH, J.TIMESTAMP_SOLICITACAO, J.TIMESTAMP_RESPOSTA, J.EMPRESA_RESPONSAVEL,\n"
      "  J.REGISTRO_RESPONSAVEL, J.SITUACAO_RESPONSAVEL\n"
      "from JUSTIFICAR_AUSENCIA J\n"
      "inner join TRABALHADOR T on T.EMPRESA = J.EMPRESA and T.REGISTRO = J.REGISTRO");
  qryRecordCount.SQL().SetText(
      "select cast(count(J.ID) as bigint) as \"COUNT\"\n"
      "from JUSTIFICAR_AUSENCIA J\n"
      "inner join TRABALHADOR T on T.EMPRESA = J.EMPRESA and T.REGISTRO = J.REGISTRO");
}

void TServiceSolicitacaoJustificativaAusencia::PreencherPadroes() {
  // Every new justification is stored with type Ausencia.
  Campo("TIPO").SetValue(Ord(TTipoAusencia::Ausencia));
  // The manager's company comes from the worker's record, whether or not the e-mail is on.
  Campo("EMPRESA_RESPONSAVEL").SetValue(Trabalhador().GetEmpresaResponsavel(Empresa(), Registro()));
}

std::vector<TServiceSolicitacaoBase::TValidacao>
TServiceSolicitacaoJustificativaAusencia::Validacoes() {
  return {
      [this]() -> std::optional<std::string> {
        if (Campo("PERIODO_INICIO").IsNull() || Campo("PERIODO_TERMINO").IsNull()) {
          return "É obrigatório informar os períodos inicial e final!";
        }
        return std::nullopt;
      },
      [this]() -> std::optional<std::string> {
        // Compares date and time of day, and tests "not less" so that an equal start and end is
        // rejected too.
        if (!(Campo("PERIODO_INICIO").AsDateTime() < Campo("PERIODO_TERMINO").AsDateTime())) {
          return "Período final não pode ser menor que o período inicial!";
        }
        return std::nullopt;
      },
      [this]() -> std::optional<std::string> {
        // Unlike the leave requests, a stored justification with the same period blocks a new one
        // whatever its status.
        if (ExistePeriodo()) return "Período de falta já cadastrado!";
        return std::nullopt;
      },
  };
}

bool TServiceSolicitacaoJustificativaAusencia::ExistePeriodo() {
  // The factory keeps the query and frees it with itself, at the end of this call.
  const std::shared_ptr<IDataSetFactory> factory = TDataSetFactory::GetInstance(&GetConnection());
  db::Query& query = *factory->NewQuery(true);
  query.SQL().SetText(
      "select S.ID from JUSTIFICAR_AUSENCIA S\n"
      "where S.EMPRESA = :EMPRESA and S.REGISTRO = :REGISTRO\n"
      "  and S.PERIODO_INICIO = :PERIODO_INICIO and S.PERIODO_TERMINO = :PERIODO_TERMINO");
  query.ParamByName("EMPRESA").SetValue(Empresa());
  query.ParamByName("REGISTRO").SetValue(Registro());
  // Both ends are bound as full timestamps, so a period starting one minute later is not a match.
  query.ParamByName("PERIODO_INICIO").SetValue(Campo("PERIODO_INICIO").AsDateTime());
  query.ParamByName("PERIODO_TERMINO").SetValue(Campo("PERIODO_TERMINO").AsDateTime());
  query.Open();
  // Any row means the period is already stored.
  return !query.IsEmpty();
}

TServiceSolicitacaoBase::TSubstituicoes TServiceSolicitacaoJustificativaAusencia::CamposMensagem() {
  // The message is HTML, with the name and both ends in bold; the reason comes from OBS through
  // the template formatter.
  const std::string mensagem = "O trabalhador <b>" + Trabalhador().GetNome(Empresa(), Registro()) +
                               "</b> justificou ausência no período de <b>" +
                               dia_hora(Campo("PERIODO_INICIO").AsDateTime()) + "</b> à <b>" +
                               dia_hora(Campo("PERIODO_TERMINO").AsDateTime()) + "</b>";
  return {{"[{mensagem}]", mensagem},
          {"[{motivo}]", TTemplates::FormatarObservacao(Campo("OBS").AsString())}};
}

}  // namespace qxb
