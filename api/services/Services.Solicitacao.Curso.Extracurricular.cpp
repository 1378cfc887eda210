/*
 * The extracurricular course request kind. CursoExtracurricular describes the table's columns to
 * TServiceSolicitacaoBase, and the constructor sets the record, list and count queries. The two
 * overrides supply the kind's checks and the placeholders of the mail. The base calls Validacoes
 * from ValidateRecord and stops at the first message. It calls CamposMensagem only while it builds
 * the approval e-mail, after the insert's apply and before the commit.
 */
#include "api/services/Services.Solicitacao.Curso.Extracurricular.h"

#include "api/providers/Providers.Templates.h"
#include "api/services/read_helpers.h"
#include "framework/utils/text_utils.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

// This is an approval kind: the hash and responsible columns are named, and both status columns
// start as Pendente. The deadline month is the month of the course's first day. In the mail texts,
// "%s" takes the protocol id, and the link's ":baseUrl", ":hash" and ":acao" are filled when the
// mail is built.
TSolicitacaoKind CursoExtracurricular() {
  TSolicitacaoKind kind;
  kind.Tabela = "QXBWEBSOLICITACAOCURSOEXTRA";
  kind.CampoProtocolo = "PROTOCOLO";
  kind.CampoEmpresa = "EMPRESA";
  kind.CampoRegistro = "REGISTRO";
  kind.CampoDataSolicitacao = "TIMESTAMP_SOLICITACAO";
  kind.CamposSituacao = {"SITUACAO_RH", "SITUACAO_RESPONSAVEL"};
  kind.CampoHash = "HASH";
  kind.CampoResponsavel = "RESPONSAVEL";
  kind.Prazo = TPrazoSolicitacao::Data;
  kind.CampoPrazoData = "TIMESTAMP_INICIO_CURSO";
  kind.EmailLigado = &TWebParams::EnviarEmailAprovacaoCursoExtraCurricular;
  kind.Email = {"QXB-Web - Avaliação Curso Extra - Protocolo: %s", "QXB_CURSO_EXTRA_CURRICULAR",
                "http://:baseUrl/qxbweb/avaliacaoCursoExtra.xhtml?hash=:hash&acao=:acao",
                TTemplates::kSolicitacoesSimples, "Avaliação Curso Extra"};
  return kind;
}

// Shows a course day in the mail. Only the year, month and day are passed on, so no time appears.
std::string dia(const db::Date& AData) {
  return rtl::FormatDateTime("dd/mm/yyyy", {AData.year, AData.month, AData.day});
}

}  // namespace

TServiceSolicitacaoCursoExtracurricular::TServiceSolicitacaoCursoExtracurricular()
    : TServiceSolicitacaoBase(CursoExtracurricular()) {
  // The record query is the only one that selects the quoted hash column. RegistroGravado leaves
  // the hash out of the POST answer, and the list query below does not select it.
  qryCadastro.SQL().SetText(
      "select E.PROTOCOLO, E.EMPRESA, E.REGISTRO, E.NOME_CURSO, E.NOME_INSTITUICAO,\n"
      "  E.TIMESTAMP_SOLICITACAO, E.TIMESTAMP_INICIO_CURSO, E.TIMESTAMP_TERMINO_CURSO, E.MOTIVO,\n"
      "  E.RESPONSAVEL, E.SITUACAO_RESPONSAVEL, E.TIMESTAMP_RESP_RESPONSAVEL, E.SITUACAO_RH,\n"
      "  E.TIMESTAMP_RESP_RH, E.\"HASH\", E.RESPOSTA_RH, E.CARGA_HORARIA\n"
      "from QXBWEBSOLICITACAOCURSOEXTRA E");
  qryCadastro.Update().UpdateTableName = "QXBWEBSOLICITACAOCURSOEXTRA";
  services::declare_record_fields(qryCadastro,
                                  {{"PROTOCOLO", db::ftFixedChar, 16, false},
                                   {"EMPRESA", db::ftFixedChar, 3},
                                   {"REGISTRO", db::ftFixedChar, 6},
                                   {"NOME_CURSO", db::ftString, 150},
                                   {"NOME_INSTITUICAO", db::ftString, 150},
                                   {"TIMESTAMP_SOLICITACAO", db::ftTimeStamp, 0, false},
                                   {"TIMESTAMP_INICIO_CURSO", db::ftDate, 0},
                                   {"TIMESTAMP_TERMINO_CURSO", db::ftDate, 0},
                                   {"MOTIVO", db::ftString, 150},
                                   {"RESPONSAVEL", db::ftFixedChar, 6, false},
                                   {"SITUACAO_RESPONSAVEL", db::ftInteger, 0, false},
                                   {"TIMESTAMP_RESP_RESPONSAVEL", db::ftTimeStamp, 0, false},
                                   {"SITUACAO_RH", db::ftInteger, 0, false},
                                   {"TIMESTAMP_RESP_RH", db::ftTimeStamp, 0, false},
                                   {"HASH", db::ftString, 32, false},
                                   {"RESPOSTA_RH", db::ftString, 100, false},
                                   {"CARGA_HORARIA", db::ftInteger, 0}});
  // Gives the field the quoted column name as its origin, spelled the way the select spells it.
  qryCadastro.FieldByName("HASH").SetOrigin("\"HASH\"");

  // The list and its count share the same from clause and the same join to TRABALHADOR on company
  // and registration. A request whose worker row is not found is therefore neither listed nor
  // counted.
  qryPesquisa.SQL().SetText(
      "select E.PROTOCOLO, E.EMPRESA, E.REGISTRO, E.NOME_CURSO, E.NOME_INSTITUICAO,\n"
      "  E.TIMESTAMP_SOLICITACAO, E.TIMESTAMP_INICIO_CURSO, E.TIMESTAMP_TERMINO_CURSO, E.MOTIVO,\n"
      "  E.RESPONSAVEL, E.SITUACAO_RESPONSAVEL, E.TIMESTAMP_RESP_RESPONSAVEL, E.SITUACAO_RH,\n"
      "  E.TIMESTAMP_RESP_RH, E.RESPOSTA_RH, E.CARGA_HORARIA\n"
      "from QXBWEBSOLICITACAOCURSOEXTRA E\n"
      "inner join TRABALHADOR T on T.EMPRESA = E.EMPRESA and T.REGISTRO = E.REGISTRO");
  qryRecordCount.SQL().SetText(
      "select cast(count(E.PROTOCOLO) as bigint) as \"COUNT\"\n"
      "from QXBWEBSOLICITACAOCURSOEXTRA E\n"
      "inner join TRABALHADOR T on T.EMPRESA = E.EMPRESA and T.REGISTRO = E.REGISTRO");
}

// The base runs these checks in order and stops at the first message, so the date comparison runs
// only once both days are set. The comparison is strict: a last day equal to the first passes,
// while a last day one day before the first returns the third message.
std::vector<TServiceSolicitacaoBase::TValidacao>
TServiceSolicitacaoCursoExtracurricular::Validacoes() {
  return {
      [this]() -> std::optional<std::string> {
        if (Campo("TIMESTAMP_INICIO_CURSO").IsNull()) return "Informe a data de início do curso!";
        return std::nullopt;
      },
      [this]() -> std::optional<std::string> {
        if (Campo("TIMESTAMP_TERMINO_CURSO").IsNull()) {
          return "Informe a data de término do curso!";
        }
        return std::nullopt;
      },
      [this]() -> std::optional<std::string> {
        if (Campo("TIMESTAMP_TERMINO_CURSO").AsDate() < Campo("TIMESTAMP_INICIO_CURSO").AsDate()) {
          return "Data de término do curso é menor que a data de início!";
        }
        return std::nullopt;
      },
  };
}

// The worker's name comes from the worker service, looked up by the record's company and
// registration. The course and institution names are typed by the employee, so they are
// HTML-escaped, and the reason goes through FormatarObservacao. The checks have already required
// both days before the mail is built.
TServiceSolicitacaoBase::TSubstituicoes TServiceSolicitacaoCursoExtracurricular::CamposMensagem() {
  const std::string mensagem =
      "O trabalhador <b>" + Trabalhador().GetNome(Empresa(), Registro()) +
      "</b> solicitou o curso extra curricular de <b>" +
      text::html_escape(Campo("NOME_CURSO").AsString()) + "</b> na instituição <b>" +
      text::html_escape(Campo("NOME_INSTITUICAO").AsString()) + "</b> no período de <b>" +
      dia(Campo("TIMESTAMP_INICIO_CURSO").AsDate()) + "</b> à <b>" +
      dia(Campo("TIMESTAMP_TERMINO_CURSO").AsDate()) + "</b>";
  return {{"[{mensagem}]", mensagem},
          {"[{motivo}]", TTemplates::FormatarObservacao(Campo("MOTIVO").AsString())}};
}

}  // namespace qxb
