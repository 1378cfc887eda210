#include "api/services/Services.Solicitacao.Curso.Extracurricular.h"

#include "api/providers/Providers.Templates.h"
#include "framework/utils/text_utils.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

TSolicitacaoKind kind() {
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

std::string dia(const db::Date& AData) {
  return rtl::FormatDateTime("dd/mm/yyyy", {AData.year, AData.month, AData.day});
}

}  // namespace

TServiceSolicitacaoCursoExtracurricular::TServiceSolicitacaoCursoExtracurricular()
    : TServiceSolicitacaoBase(kind()) {
  qryCadastro.SQL().SetText(
      "select E.PROTOCOLO, E.EMPRESA, E.REGISTRO, E.NOME_CURSO, E.NOME_INSTITUICAO,\n"
      "  E.TIMESTAMP_SOLICITACAO, E.TIMESTAMP_INICIO_CURSO, E.TIMESTAMP_TERMINO_CURSO, E.MOTIVO,\n"
      "  E.RESPONSAVEL, E.SITUACAO_RESPONSAVEL, E.TIMESTAMP_RESP_RESPONSAVEL, E.SITUACAO_RH,\n"
      "  E.TIMESTAMP_RESP_RH, E.\"HASH\", E.RESPOSTA_RH, E.CARGA_HORARIA\n"
      "from QXBWEBSOLICITACAOCURSOEXTRA E");
  qryCadastro.Update().UpdateTableName = "QXBWEBSOLICITACAOCURSOEXTRA";
  auto field = [this](const char* name, db::FieldType type, int size, bool visible) -> db::Field& {
    return qryCadastro.AddField(name, type, size).SetOrigin(name).SetVisible(visible);
  };
  field("PROTOCOLO", db::ftFixedChar, 16, false)
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey);
  field("EMPRESA", db::ftFixedChar, 3, true);
  field("REGISTRO", db::ftFixedChar, 6, true);
  field("NOME_CURSO", db::ftString, 150, true);
  field("NOME_INSTITUICAO", db::ftString, 150, true);
  field("TIMESTAMP_SOLICITACAO", db::ftTimeStamp, 0, false);
  field("TIMESTAMP_INICIO_CURSO", db::ftDate, 0, true);
  field("TIMESTAMP_TERMINO_CURSO", db::ftDate, 0, true);
  field("MOTIVO", db::ftString, 150, true);
  field("RESPONSAVEL", db::ftFixedChar, 6, false);
  field("SITUACAO_RESPONSAVEL", db::ftInteger, 0, false);
  field("TIMESTAMP_RESP_RESPONSAVEL", db::ftTimeStamp, 0, false);
  field("SITUACAO_RH", db::ftInteger, 0, false);
  field("TIMESTAMP_RESP_RH", db::ftTimeStamp, 0, false);
  field("HASH", db::ftString, 32, false).SetOrigin("\"HASH\"");
  field("RESPOSTA_RH", db::ftString, 100, false);
  field("CARGA_HORARIA", db::ftInteger, 0, true);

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
