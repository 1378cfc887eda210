/*
 * Sets up the leave-request service for premium leave. regras_licenca_premio gives
 * TServiceSolicitacaoGozo the table, the parameter getters, the e-mail and the action text. The
 * two overrides read the worker's open licence item and its remaining days from LICENCA_PREMIO and
 * its movement and cancellation tables.
 */
#include "api/services/Services.Solicitacao.Licenca.Premio.h"

#include "api/providers/Providers.Templates.h"
#include "api/services/read_helpers.h"

namespace qxb {
namespace {

// The acquisition period here is a licence ITEM, hence ftSmallint; the server-filled columns are
// shown.
TSolicitacaoGozo regras_licenca_premio() {
  TSolicitacaoGozo regras;
  regras.Tabela = "QXBWEBSOLICITACAOLICPREM";
  regras.TipoPeriodoAquisitivo = db::ftSmallint;
  regras.OcultarColunasServidor = false;
  regras.EmailLigado = &TWebParams::EnviarEmailAprovacaoLicencaPremio;
  regras.PermiteSelecionarPeriodoAquisitivo =
      &TWebParams::PermiteSelecionarPeriodoAquisitivoLicencaPremio;
  regras.PermiteInformarDadosPagamento = &TWebParams::PermiteInformarDadosPagamentoLicencaPremio;
  regras.PermiteGozoInteiroOuMetade = &TWebParams::PermiteGozoInteiroOuMetadeLicencaPremio;
  regras.Email = {"QXB-Web - Avaliação de Licença Prêmio - Protocolo: %s", "QXB_LICENCA_PREMIO",
                  "http://:baseUrl/qxbweb/avaliacaoLicencaPremio.xhtml?hash=:hash&acao=:acao",
                  TTemplates::kSolicitacoes, "Licença Prêmio"};
  regras.Acao = "solicitou licença prêmio";
  return regras;
}

}  // namespace

TServiceSolicitacaoLicencaPremio::TServiceSolicitacaoLicencaPremio()
    : TServiceSolicitacaoGozo(regras_licenca_premio()) {}

int TServiceSolicitacaoLicencaPremio::GetPeriodoAquisitivoPendente() {
  int item = 0;
  // Takes the first row by acquisition start, so the oldest licence that is neither paid nor
  // cancelled; a worker whose SITUACAO is '6' matches no row and gets 0.
  services::run_query(
      GetConnection(),
      "select first 1 L.ITEM from TRABALHADOR T\n"
      "left join LICENCA_PREMIO L on L.EMPRESA = T.EMPRESA and L.REGISTRO = T.REGISTRO\n"
      "where T.EMPRESA = :EMPRESA and T.REGISTRO = :REGISTRO and T.SITUACAO <> '6'\n"
      "  and coalesce(L.PAGO, 'N') = 'N' and coalesce(L.CANCELADO, 'N') = 'N'\n"
      "order by L.AQUISINI",
      [this](db::Query& query) {
        query.ParamByName("EMPRESA").SetValue(Empresa());
        query.ParamByName("REGISTRO").SetValue(Registro());
      },
      [&](db::Query& query) {
        if (!query.IsEmpty()) item = query.FieldByName("ITEM").AsInteger();
      });
  return item;
}

int TServiceSolicitacaoLicencaPremio::GetDiasGozoRestante() {
  int dias = 0;
  // DIAS_DIREITO repeats on every movement row, so max takes it once, while sum adds each
  // movement's days taken and sold less what its cancellation gave back. For example, 90 entitled
  // with movements of 30+0 and 20+10, 20 of them given back, gives 90 - (30 + 10) = 50. A licence
  // with no movements sums coalesced zeros and keeps its whole entitlement.
  services::run_query(
      GetConnection(),
      "select max(L.DIAS_DIREITO) - sum(coalesce(M.GOZODIAS, 0) + coalesce(M.DIASABONO, 0)\n"
      "  - coalesce(C.DIAS_RESTANTES, 0)) as DIASGOZORESTANTE\n"
      "from TRABALHADOR T\n"
      "inner join LICENCA_PREMIO L on L.EMPRESA = T.EMPRESA and L.REGISTRO = T.REGISTRO\n"
      "left join MOVTOLICENCAPREMIO M on M.EMPRESA = L.EMPRESA and M.REGISTRO = L.REGISTRO\n"
      "  and M.LICENCAPREMIO = L.ITEM\n"
      "left join CANCELA_LICENCAPREMIO C on C.EMPRESA = M.EMPRESA and C.REGISTRO = M.REGISTRO\n"
      "  and C.LICENCAPREMIO = M.LICENCAPREMIO and C.ITEMLICENCAPREMIO = M.ITEM\n"
      "where T.EMPRESA = :EMPRESA and T.REGISTRO = :REGISTRO and L.ITEM = :ITEM",
      [this](db::Query& query) {
        query.ParamByName("EMPRESA").SetValue(Empresa());
        query.ParamByName("REGISTRO").SetValue(Registro());
        // The item is the request's own PERIODO_AQUISITIVO, so that field must be set before this
        // runs.
        query.ParamByName("ITEM").SetValue(Campo("PERIODO_AQUISITIVO").AsValue());
      },
      [&](db::Query& query) {
        if (!query.IsEmpty()) dias = query.FieldByName("DIASGOZORESTANTE").AsInteger();
      });
  return dias;
}

}  // namespace qxb
