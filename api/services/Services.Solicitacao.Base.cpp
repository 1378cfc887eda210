#include "api/services/Services.Solicitacao.Base.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "api/providers/Providers.Notification.h"
#include "api/providers/Providers.Templates.h"
#include "api/providers/Providers.Types.Situacao.Solicitacao.h"
#include "framework/params/param_values.h"
#include "framework/response/verdict.h"
#include "framework/utils/Utils.GUIDUtils.h"
#include "framework/utils/text_utils.h"
#include "platform/db/deadline.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"
#include "platform/web/http.h"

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

// How far past the deadline of the request's locks a wait for the row's holder may end: what is
// left of the bound and a second afterwards answers the request.
constexpr std::chrono::milliseconds kFolgaEspera{500};

constexpr const char* kEscreverTrava =
    "update QXBWEBSOLICITACAOTRAVA set TABELA = TABELA\n"
    "where TABELA = :TABELA and EMPRESA = :EMPRESA and REGISTRO = :REGISTRO";
constexpr const char* kCriarTrava =
    "insert into QXBWEBSOLICITACAOTRAVA (TABELA, EMPRESA, REGISTRO)\n"
    "values (:TABELA, :EMPRESA, :REGISTRO)";

db::DateTime agora() {
  const rtl::DateTime now = rtl::Now();
  return {{now.year, now.month, now.day}, {now.hour, now.minute, now.second, now.millisecond * 10}};
}

}  // namespace

const char* const kSolicitacaoEmGravacao =
    "Outra solicitação igual deste trabalhador ainda está sendo gravada; tente novamente em "
    "instantes.";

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
  return AppendGravando(std::move(AJSON), ACallback, nullptr);
}

ResponsePtr TServiceSolicitacaoBase::AppendGravando(std::optional<web::Json> AJSON,
                                                    const Callback& ACallback,
                                                    const std::function<void()>& AGravar) {
  // The locks must outlast the commit: a write whose transaction the caller started keeps them
  // until the service is freed, after the caller ended that transaction.
  struct Release {
    TServiceSolicitacaoBase& service;
    ~Release() {
      service.FTransacaoPropria = false;
      if (!service.GetConnection().InTransaction()) service.FTravas.clear();
    }
  } release{*this};
  db::Connection& connection = GetConnection();
  // The request's database budget starts with the write's first wait (for its attachment): the
  // wait for the locks after it ends by the same deadline.
  db::WaitDue(connection.CallTimeoutMs());
  if (connection.InTransaction()) return TServiceBaseCadastro::Append(std::move(AJSON), ACallback);
  // The write's transaction starts once the locks are held (TravarTrabalhador): the checks read
  // the stored requests in the transaction that holds the lock row and inserts.
  FTransacaoPropria = true;
  auto rollback = [&] {
    if (connection.InTransaction()) connection.Rollback();
  };
  ResponsePtr response;
  try {
    response = TServiceBaseCadastro::Append(std::move(AJSON), ACallback);
  } catch (const db::DbError& error) {
    rollback();
    NotarFalha(error);
    throw;
  } catch (...) {
    rollback();
    throw;
  }
  if (!response->IsEmpty() || !connection.InTransaction()) {
    rollback();
    return response;
  }
  try {
    if (AGravar) AGravar();
    connection.Commit();
  } catch (const db::CommitOutcomeUnknown& error) {
    // Not a refusal: the server may have stored the request, so the client learns of a failure
    // of the server (the exception middleware's 500), never that nothing was written.
    NotarFalha(error);
    throw;
  } catch (const std::exception& error) {
    rollback();
    NotarFalha(error);
    ThrowUnlessRefusal(error);
    response->AddError(error.what());
  }
  return response;
}

void TServiceSolicitacaoBase::NotarFalha(const std::exception& AError) {
  const auto* error = dynamic_cast<const db::DbError*>(&AError);
  if (error != nullptr && error->code() == db::kCallCut) MarcarFalha();
}

void TServiceSolicitacaoBase::MarcarFalha() {
  for (KeyedMutex::Guard& trava : FTravas) trava.Failed();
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
  if (!held) {
    // The request's one deadline: every wait for the locks ends by it.
    FPrazoTravas = db::WaitDue(GetConnection().CallTimeoutMs());
    FTravas.push_back(AguardarTrava(key));
  }
  if (FTransacaoPropria && !GetConnection().InTransaction()) GetConnection().StartTransaction();
  if (!held) TravarNoBanco(empresa, registro);
}

KeyedMutex::Guard TServiceSolicitacaoBase::AguardarTrava(const std::string& AKey) {
  KeyedMutex& travas = travas_por_trabalhador();
  if (std::optional<KeyedMutex::Guard> guard = travas.TryLock(AKey, std::chrono::milliseconds(0)))
    return std::move(*guard);
  db::Connection& connection = GetConnection();
  const long limite = connection.CallTimeoutMs();
  // Another request of the worker and kind is being written. Nothing of this write is open
  // unless the caller started its transaction, so the wait holds no place in the database's
  // share and no attachment: a worker's duplicates cannot take the database from everyone else.
  const bool devolver = !connection.InTransaction();
  if (devolver) LeaveDatabase();
  const auto resta = std::max(std::chrono::steady_clock::duration::zero(),
                              FPrazoTravas - std::chrono::steady_clock::now());
  std::optional<KeyedMutex::Guard> guard =
      limite > 0 ? travas.TryLock(AKey, std::chrono::ceil<std::chrono::milliseconds>(resta))
                 : std::optional<KeyedMutex::Guard>(travas.Lock(AKey));
  // Ends by the request's deadline, like a call to the database. Past it the request before it is
  // still being written (its mail may be slow to go out): the server answered all along, so this is
  // no failure of it, and the client may try again. One whose turn came after the request before it
  // found the server silent fails at once, as a call to that server: waiting that long and then a
  // bound of its own would answer past the bound.
  if (!guard) throw web::HttpException(503, kSolicitacaoEmGravacao);
  if (guard->AfterFailure()) {
    guard->Failed();
    throw db::UnansweredCall(limite,
                             "the same request of this worker before it found the server silent");
  }
  if (devolver) HoldDatabase();
  return std::move(*guard);
}

void TServiceSolicitacaoBase::TravarNoBanco(const std::string& AEmpresa,
                                            const std::string& ARegistro) {
  db::Connection& connection = GetConnection();
  db::Query trava(&connection);
  auto parametros = [&](db::Query& AQuery) {
    AQuery.ParamByName("TABELA").SetValue(FKind.Tabela);
    AQuery.ParamByName("EMPRESA").SetValue(AEmpresa);
    AQuery.ParamByName("REGISTRO").SetValue(ARegistro);
  };
  trava.SQL().SetText(kEscreverTrava);
  parametros(trava);
  // The write waits while another transaction holds the row. When that one commits, the server
  // answers a conflict; the transaction reads committed rows, so the write is made again and the
  // checks after it see the other request. A row that is not there yet is made first, committed
  // on its own: writes that all wait on one row that none has committed yet (each inserting it)
  // could wait on one another in a cycle, which the server breaks only after its deadlock scan.
  // A holder that keeps the row past the write transaction's lock timeout (below the calls'
  // bound) ends the wait with the same conflict, naming the same other transaction: that one
  // still holding the row tells it apart (a conflict with one that committed names it too, but
  // the row is then free or held by another), and the request is refused as one whose turn did
  // not come within the bound.
  //
  // Every try runs under the one deadline of the request's locks (FPrazoTravas): a statement
  // that may wait a lock timeout for a holder runs only while that wait ends within it, and past
  // that the row is asked for without waiting, so that a row still held is refused at once.
  const long limite = connection.CallTimeoutMs();
  const auto espera = std::chrono::milliseconds(db::lock_timeout_ms(limite));
  auto cabe_espera = [&] {
    return limite <= 0 || std::chrono::steady_clock::now() + espera <= FPrazoTravas + kFolgaEspera;
  };
  auto ocupada = [&] { return web::HttpException(503, kSolicitacaoEmGravacao); };
  for (int tentativa = 1; tentativa <= kTentativasTrava; ++tentativa) {
    // The row held by an update of another transaction: its write fails at once, naming it.
    if (!cabe_espera() && EscreverTravaAParte(kEscreverTrava, parametros, TEscritaTrava::Sondando))
      throw ocupada();
    try {
      if (trava.ExecSQL() > 0) return;
    } catch (const db::DbError& error) {
      if (!db::is_write_conflict(error.code())) throw;
      // Asked without waiting, and rolled back: the row is held when its write fails at once,
      // naming the holder.
      const std::optional<int64_t> outra =
          EscreverTravaAParte(kEscreverTrava, parametros, TEscritaTrava::Sondando);
      const int64_t holder = error.concurrent_transaction();
      if (outra && ((holder != 0 && *outra == holder) || !cabe_espera())) throw ocupada();
      continue;
    }
    // No committed row: made in a short transaction of its own, which waits only for another
    // insert of the same row (until that one ends, within the deadline; the row is then there),
    // or, past it, fails at once while that insert is not committed. Then written again.
    const bool esperar = cabe_espera();
    const std::optional<int64_t> conflito = EscreverTravaAParte(
        kCriarTrava, parametros, esperar ? TEscritaTrava::Esperando : TEscritaTrava::SemEsperar);
    if (conflito && !esperar) throw ocupada();
  }
  // Each try ended in a conflict with another request of the worker and kind that ended meanwhile.
  throw ocupada();
}

std::optional<int64_t> TServiceSolicitacaoBase::EscreverTravaAParte(
    const char* ASQL, const std::function<void(db::Query&)>& AParametros, TEscritaTrava AComo) {
  // On a second attachment of the thread: the request's own is in the write's transaction.
  db::Connection propria(GetConnection().ConnectionDefName());
  if (AComo != TEscritaTrava::Esperando)
    propria.StartTransaction(db::Connection::LockWait::kNoWait);
  db::Query escrita(&propria);
  escrita.SQL().SetText(ASQL);
  AParametros(escrita);
  try {
    escrita.ExecSQL();
  } catch (const db::DbError& error) {
    if (!db::is_write_conflict(error.code())) throw;
    return error.concurrent_transaction();
  }
  if (AComo == TEscritaTrava::SemEsperar) propria.Commit();
  return std::nullopt;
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
    ThrowUnlessRefusal(error);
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
