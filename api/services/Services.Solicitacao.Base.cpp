#include "api/services/Services.Solicitacao.Base.h"

#include <algorithm>
#include <climits>

#include "api/providers/Providers.Notification.h"
#include "api/providers/Providers.Templates.h"
#include "api/providers/Providers.Types.Situacao.Solicitacao.h"
#include "framework/params/param_values.h"
#include "framework/utils/Utils.GUIDUtils.h"
#include "framework/utils/text_utils.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

// One lock per kind, company and registration, shared by every request service of the process.
KeyedMutex& travas_por_trabalhador() {
  static KeyedMutex travas;
  return travas;
}

// How often the row of the database's lock is written again after a concurrent write of it
// committed first: each conflict is another request of the worker and kind that ended meanwhile.
constexpr int kTentativasTrava = 8;

db::DateTime agora() {
  const rtl::DateTime now = rtl::Now();
  return {{now.year, now.month, now.day}, {now.hour, now.minute, now.second, now.millisecond * 10}};
}

}  // namespace

TServiceSolicitacaoBase::TServiceSolicitacaoBase(TSolicitacaoKind AKind)
    : FKind(std::move(AKind)) {}

void TServiceSolicitacaoBase::PreencherPadroes() {}

std::vector<TServiceSolicitacaoBase::TValidacao> TServiceSolicitacaoBase::Validacoes() {
  return {};
}

TServiceSolicitacaoBase::TSubstituicoes TServiceSolicitacaoBase::CamposMensagem() { return {}; }

TWebParams& TServiceSolicitacaoBase::WebParams() {
  if (!FWebParams) FWebParams = std::make_unique<TWebParams>(GetConnection());
  return *FWebParams;
}

TServiceTrabalhador& TServiceSolicitacaoBase::Trabalhador() {
  if (!FServiceTrabalhador) {
    FServiceTrabalhador = TServiceBase::Create<TServiceTrabalhador>(Context());
    FServiceTrabalhador->BorrowConnection(GetConnection());
  }
  return *FServiceTrabalhador;
}

TSolicitacoes& TServiceSolicitacaoBase::Solicitacoes() {
  if (!FSolicitacoes) FSolicitacoes = std::make_unique<TSolicitacoes>(WebParams());
  return *FSolicitacoes;
}

int TServiceSolicitacaoBase::CampoInteiro(const std::string& AName) {
  return static_cast<int>(read_integer(text::trim(Campo(AName).AsString()), INT_MIN, INT_MAX));
}

bool TServiceSolicitacaoBase::EmailLigado() {
  return FKind.EmailLigado != nullptr && (WebParams().*FKind.EmailLigado)();
}

ResponsePtr TServiceSolicitacaoBase::Append(std::optional<web::Json> AJSON,
                                            const Callback& ACallback) {
  // The locks must outlast the commit: a write whose transaction the caller started keeps them
  // until the service is freed, after the caller ended that transaction.
  struct Release {
    TServiceSolicitacaoBase& service;
    ~Release() {
      if (!service.GetConnection().InTransaction()) service.FTravas.clear();
    }
  } release{*this};
  db::Connection& connection = GetConnection();
  if (connection.InTransaction()) return TServiceBaseCadastro::Append(std::move(AJSON), ACallback);
  // The checks read the stored requests in the transaction that holds the lock row and inserts.
  connection.StartTransaction();
  ResponsePtr response;
  try {
    response = TServiceBaseCadastro::Append(std::move(AJSON), ACallback);
  } catch (...) {
    if (connection.InTransaction()) connection.Rollback();
    throw;
  }
  if (!response->IsEmpty()) {
    if (connection.InTransaction()) connection.Rollback();
    return response;
  }
  try {
    connection.Commit();
  } catch (const std::exception& error) {
    if (connection.InTransaction()) connection.Rollback();
    response->AddError(error.what());
  }
  return response;
}

db::Query& TServiceSolicitacaoBase::RegistroGravado() {
  if (!FKind.CampoHash.empty()) Campo(FKind.CampoHash).SetVisible(false);
  return qryCadastro;
}

void TServiceSolicitacaoBase::TravarTrabalhador() {
  const std::string empresa = text::trim(Empresa());
  const std::string registro = text::trim(Registro());
  const std::string key = FKind.Tabela + '\x1f' + empresa + '\x1f' + registro;
  const bool held = std::any_of(FTravas.begin(), FTravas.end(),
                                [&](const KeyedMutex::Guard& guard) { return guard.key() == key; });
  if (held) return;
  FTravas.push_back(travas_por_trabalhador().Lock(key));
  TravarNoBanco(empresa, registro);
}

void TServiceSolicitacaoBase::TravarNoBanco(const std::string& AEmpresa,
                                            const std::string& ARegistro) {
  db::Query trava(&GetConnection());
  trava.SQL().SetText(
      "update or insert into QXBWEBSOLICITACAOTRAVA (TABELA, EMPRESA, REGISTRO)\n"
      "values (:TABELA, :EMPRESA, :REGISTRO) matching (TABELA, EMPRESA, REGISTRO)");
  trava.ParamByName("TABELA").SetValue(FKind.Tabela);
  trava.ParamByName("EMPRESA").SetValue(AEmpresa);
  trava.ParamByName("REGISTRO").SetValue(ARegistro);
  // The write waits while another transaction holds the row. When that one commits, the server
  // answers a conflict; the transaction reads committed rows, so the write is made again and the
  // checks after it see the other request.
  for (int tentativa = 1;; ++tentativa) {
    try {
      trava.ExecSQL();
      return;
    } catch (const db::DbError& error) {
      if (!db::is_write_conflict(error.code()) || tentativa == kTentativasTrava) throw;
    }
  }
}

void TServiceSolicitacaoBase::PreencherDadosInclusao() {
  qryCadastro.Edit();
  Campo(FKind.CampoProtocolo).SetValue(TGUIDUtils::GetNewGUID().substr(0, 16));
  Campo(FKind.CampoDataSolicitacao).SetValue(agora());
  for (const std::string& status : FKind.CamposSituacao) {
    Campo(status).SetValue(Ord(TSituacaoSolicitacao::Pendente));
  }
  PreencherPadroes();
  if (!FKind.CampoHash.empty()) {
    Campo(FKind.CampoHash).Clear();
    Campo(FKind.CampoResponsavel).Clear();
    const std::string responsavel = Trabalhador().GetRegistroResponsavel(Empresa(), Registro());
    if (EmailLigado() && !text::is_blank(responsavel)) {
      Campo(FKind.CampoHash)
          .SetValue(TNotification::GerarHash(Campo(FKind.CampoProtocolo).AsString(), Registro(),
                                             Campo(FKind.CampoDataSolicitacao).AsDate()));
      Campo(FKind.CampoResponsavel).SetValue(responsavel);
    }
  }
  qryCadastro.Post();
}

void TServiceSolicitacaoBase::ValidateRecord(db::Query& AQuery, ResponsePtr& AResponse) {
  TServiceBaseCadastro::ValidateRecord(AQuery, AResponse);
  if (State() == db::dsInsert) PreencherDadosInclusao();
  TravarTrabalhador();
  if (AResponse->HasMessages()) return;
  for (const TValidacao& validacao : Validacoes()) {
    if (std::optional<std::string> message = validacao()) {
      AResponse->AddError(*message);
      return;
    }
  }
  ValidarPrazo(AResponse);
}

void TServiceSolicitacaoBase::ValidarPrazo(ResponsePtr& AResponse) {
  switch (FKind.Prazo) {
    case TPrazoSolicitacao::Nenhum:
      return;
    case TPrazoSolicitacao::MesAno:
      AResponse = Solicitacoes().ValidaDataLimite(Campo(FKind.CampoPrazoMes).AsString(),
                                                  Campo(FKind.CampoPrazoAno).AsString());
      return;
    case TPrazoSolicitacao::Data:
      AResponse = Solicitacoes().ValidaDataLimite(Campo(FKind.CampoPrazoData).AsDate());
      return;
  }
}

void TServiceSolicitacaoBase::AfterApplyUpdates(ResponsePtr& AResponse) {
  TServiceBaseCadastro::AfterApplyUpdates(AResponse);
  if (!EmailLigado()) return;
  try {
    EnviarNotificacao();
  } catch (const std::exception& error) {
    AResponse->AddError(error.what());
  }
}

void TServiceSolicitacaoBase::EnviarNotificacao() {
  const std::string email = Trabalhador().GetEmailResponsavel(Empresa(), Registro());
  if (text::is_blank(email)) return;
  const std::string protocolo = Campo(FKind.CampoProtocolo).AsString();
  TNotification notification(GetConnection(), Empresa());
  notification.SetAssunto(text::replace_all(FKind.Email.Assunto, "%s", protocolo));
  notification.SetMensagem(GerarMensagemEmail());
  notification.SetDestinatario(email);
  notification.SetOrigem(FKind.Email.Origem);
  notification.SetReferencia(protocolo);
  notification.Enviar();
}

std::string TServiceSolicitacaoBase::GerarLinkAvaliacao() {
  std::string link =
      text::replace_all(FKind.Email.LinkAvaliacao, ":hash", Campo(FKind.CampoHash).AsString());
  return text::replace_all(std::move(link), ":baseUrl", WebParams().URLServidor());
}

std::string TServiceSolicitacaoBase::GerarMensagemEmail() {
  TTemplates templates(GetConnection(), Empresa());
  std::string message = templates.Preencher(FKind.Email.Template, GerarLinkAvaliacao());
  message = text::replace_all(std::move(message), "[{titulo}]", FKind.Email.Titulo);
  for (const auto& [placeholder, value] : CamposMensagem()) {
    message = text::replace_all(std::move(message), placeholder, value);
  }
  return message;
}

}  // namespace qxb
