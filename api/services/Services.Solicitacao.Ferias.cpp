/*
 * Vacation requests. regras_ferias hands TServiceSolicitacaoGozo the table, the web-parameter
 * switches and the mail texts. Each of the three overrides answers one lookup with one query on
 * the service's connection, taking the company, registration, period or payment month from the
 * record being written. Each lookup answers 0 or false when its query finds no row.
 */
#include "api/services/Services.Solicitacao.Ferias.h"

#include "api/providers/Providers.Templates.h"
#include "api/services/read_helpers.h"

namespace qxb {
namespace {

// The period field is an integer, the same type as the FERIAS.CODIGO that the pending-period
// lookup returns. The mail uses the full template kSolicitacoes rather than the simple one.
TSolicitacaoGozo regras_ferias() {
  TSolicitacaoGozo regras;
  regras.Tabela = "QXBWEBSOLICITACAOFERIAS";
  regras.TipoPeriodoAquisitivo = db::ftInteger;
  regras.OcultarColunasServidor = true;
  regras.EmailLigado = &TWebParams::EnviarEmailAprovacaoFerias;
  regras.PermiteSelecionarPeriodoAquisitivo = &TWebParams::PermiteSelecionarPeriodoAquisitivoFerias;
  regras.PermiteInformarDadosPagamento = &TWebParams::PermiteInformarDadosPagamentoFerias;
  regras.PermiteGozoInteiroOuMetade = &TWebParams::PermiteGozoInteiroOuMetadeFerias;
  regras.Email = {"QXB-Web - Avaliação de Férias - Protocolo: %s", "QXB_FERIAS",
                  "http://:baseUrl/qxbweb/avaliacaoFerias.xhtml?hash=:hash&acao=:acao",
                  TTemplates::kSolicitacoes, "Solicitação de Férias"};
  regras.Acao = "solicitou férias";
  return regras;
}

}  // namespace

TServiceSolicitacaoFerias::TServiceSolicitacaoFerias() : TServiceSolicitacaoGozo(regras_ferias()) {}

// The left join keeps a worker who has no FERIAS row; PAGO is then null and counts as unpaid.
// Ordering by AQUISINI with first 1 picks the period that starts earliest. A worker who is not
// found, or whose SITUACAO is '6', gives no row, and the lookup answers 0.
int TServiceSolicitacaoFerias::GetPeriodoAquisitivoPendente() {
  int codigo = 0;
  services::run_query(
      GetConnection(),
      "select first 1 F.CODIGO from TRABALHADOR T\n"
      "left join FERIAS F on F.EMPRESA = T.EMPRESA and F.REGISTRO = T.REGISTRO\n"
      "where T.EMPRESA = :EMPRESA and T.REGISTRO = :REGISTRO and T.SITUACAO <> '6'\n"
      "  and coalesce(F.PAGO, 'N') = 'N'\n"
      "order by F.AQUISINI",
      [this](db::Query& query) {
        query.ParamByName("EMPRESA").SetValue(Empresa());
        query.ParamByName("REGISTRO").SetValue(Registro());
      },
      [&](db::Query& query) {
        if (!query.IsEmpty()) codigo = query.FieldByName("CODIGO").AsInteger();
      });
  return codigo;
}

// The record's PERIODO_AQUISITIVO is passed as it stands. A code that matches no FERIAS row gives
// 0.
int TServiceSolicitacaoFerias::GetDiasGozoRestante() {
  int dias = 0;
  services::run_query(
      GetConnection(), "select F.DIASGOZORESTANTE from FERIAS F where F.CODIGO = :CODIGO",
      [this](db::Query& query) {
        query.ParamByName("CODIGO").SetValue(Campo("PERIODO_AQUISITIVO").AsValue());
      },
      [&](db::Query& query) {
        if (!query.IsEmpty()) dias = query.FieldByName("DIASGOZORESTANTE").AsInteger();
      });
  return dias;
}

bool TServiceSolicitacaoFerias::ReferenciaEncerrada() {
  // When the parameter is off, the answer is false and no reference is read.
  if (!Parametro(&TWebParams::BloquearPagamentoFeriasReferenciaEncerrada)) return false;
  bool encerrada = false;
  // Several references of the month may qualify; the one made first decides.
  services::run_query(
      GetConnection(),
      "select R.ENCERRADO from REFERENCIA R\n"
      "where R.EMPRESA = :EMPRESA and R.ANO = :ANO and R.MES = :MES and R.TIPO in ('1', '6')\n"
      "order by R.CODIGO",
      [this](db::Query& query) {
        query.ParamByName("EMPRESA").SetValue(Empresa());
        query.ParamByName("ANO").SetValue(Campo("PAGTOANO").AsValue());
        query.ParamByName("MES").SetValue(Campo("PAGTOMES").AsValue());
      },
      [&](db::Query& query) {
        // A month with no matching reference counts as open. Only "S" counts as closed.
        encerrada = !query.IsEmpty() && query.FieldByName("ENCERRADO").AsString() == "S";
      });
  return encerrada;
}

}  // namespace qxb
