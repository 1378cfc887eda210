// TServiceSolicitacaoBase: the road every employee request takes once its body is loaded into a
// new record of qryCadastro: the fill of the server-side columns, the kind's checks in order
// (the first failed rule is the only message), the monthly deadline last, the insert in a
// transaction, and the approval e-mail to the responsible manager before the commit.
//
// How to add a request kind: derive the kind's service from TServiceSolicitacaoBase, hand the
// constructor a TSolicitacaoKind naming the table's columns (protocol id, company, registration,
// request time, status columns, and for approval kinds the hash and responsible columns), the
// deadline source, the e-mail switch and the mail texts, and declare qryCadastro, qryPesquisa and
// qryRecordCount as any catalogue service does. Override PreencherPadroes for the kind's own
// defaults (it runs inside the fill's edit, before the hash), Validacoes for the checks (each
// step answers at most one message; steps after a failure do not run), and for approval kinds
// CamposMensagem for the placeholders of the template ("[{titulo}]" and the common ones are
// filled already). Text the employee typed goes into the mail through text::html_escape or
// TTemplates::FormatarObservacao. Kinds without an approval e-mail leave the hash, responsible
// and switch empty. Read parameters and worker data through WebParams() and Trabalhador(), which
// share the request's connection. Routes: controllers::RequestRoutes (Controllers.Base.h).
//
// The duplicate rules of a kind read the table on the request's own connection, in the write's
// transaction. The checks and the insert of one employee's requests of one kind never interleave
// with another such write: within the process a lock per kind, company and registration is taken
// first (waited for holding no database place or attachment, at most the calls' bound), then the
// write's transaction starts and writes that key's row of QXBWEBSOLICITACAOTRAVA (made and
// committed first when it is not there yet), which holds off the same write of any other process
// or host on the database until the transaction ends. Both are held from the checks to the end
// of the write. Today's date and the request time come from
// rtl::Now(), which tests fix with rtl::ScopedFixedNow. One request thread, like every service.
#ifndef QXB_API_SERVICES_SERVICES_SOLICITACAO_BASE_H
#define QXB_API_SERVICES_SERVICES_SOLICITACAO_BASE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/providers/Providers.Solicitacoes.h"
#include "api/providers/Providers.Web.Params.h"
#include "api/services/Services.Trabalhador.h"
#include "framework/data/services/Services.Base.Cadastro.h"
#include "framework/utils/keyed_mutex.h"

namespace qxb {

// The text of the 503 answer of a request whose turn did not come within the calls' bound:
// another of the same worker and kind, in this process or on another host, is still being
// written.
extern const char* const kSolicitacaoEmGravacao;

// Where a kind's monthly deadline takes its month from.
enum class TPrazoSolicitacao {
  Nenhum,  // no deadline
  MesAno,  // the month and year texts of CampoPrazoMes / CampoPrazoAno
  Data,    // the month and year of the date in CampoPrazoData
};

// The approval e-mail of a kind. Assunto holds one "%s" for the protocol id; LinkAvaliacao
// holds ":baseUrl" (web parameter 21), ":hash" and ":acao" (filled by TTemplates); Template is
// TTemplates::kSolicitacoes or kSolicitacoesSimples; Titulo fills "[{titulo}]".
struct TSolicitacaoEmail {
  std::string Assunto;
  std::string Origem;
  std::string LinkAvaliacao;
  std::string Template;
  std::string Titulo;
};

struct TSolicitacaoKind {
  // The request table; it also names the kind in the duplicate lock.
  std::string Tabela;
  std::string CampoProtocolo;
  std::string CampoEmpresa;
  std::string CampoRegistro;
  std::string CampoDataSolicitacao;
  // Every status column, set to Pendente on insert.
  std::vector<std::string> CamposSituacao;
  // Approval kinds only (both empty otherwise): cleared on insert, then set when the e-mail
  // switch is on and the employee's subdivision names a manager.
  std::string CampoHash;
  std::string CampoResponsavel;
  TPrazoSolicitacao Prazo = TPrazoSolicitacao::Nenhum;
  std::string CampoPrazoMes;
  std::string CampoPrazoAno;
  std::string CampoPrazoData;
  // The web parameter that switches the approval e-mail (and the hash) on; nullptr: no e-mail.
  bool (TWebParams::*EmailLigado)() = nullptr;
  TSolicitacaoEmail Email;
};

class TServiceSolicitacaoBase : public TServiceBaseCadastro {
 public:
  // One check of a kind: the message of its failed rule, or nullopt when the record passes.
  using TValidacao = std::function<std::optional<std::string>()>;
  // Placeholder and value, replaced in this order (every occurrence, case-sensitive).
  using TSubstituicoes = std::vector<std::pair<std::string, std::string>>;

  // The append of a request: as the catalogue base's, in one transaction from the duplicate
  // locks to the commit (or in the caller's, which the caller ends); the duplicate locks it took
  // are given back once no transaction of the write is open any more (else when the service is
  // freed). A commit whose answer was lost (db::CommitOutcomeUnknown: the request may have been
  // stored) passes as the exception it is; any other failed commit is the answer's error.
  ResponsePtr Append(std::optional<web::Json> AJSON, const Callback& ACallback = nullptr) override;
  // The same append with `AGravar` run after the apply in the write's transaction, before its
  // commit (the caller's transaction must not be open: the write's starts once the locks are
  // held, so that no wait for them holds an attachment or a place in the database's share). An
  // exception of `AGravar` rolls the write back; a refusal (ThrowUnlessRefusal) becomes the
  // answer's error, anything else passes.
  ResponsePtr AppendGravando(std::optional<web::Json> AJSON, const Callback& ACallback,
                             const std::function<void()>& AGravar);
  // The stored record as a POST answers it: qryCadastro's visible fields, never the approval
  // hash, even for a kind whose hash field is visible.
  db::Query& RegistroGravado();

 protected:
  explicit TServiceSolicitacaoBase(TSolicitacaoKind AKind);

  // The kind's defaults of a new request, the record in edit mode; the base sets none.
  virtual void PreencherPadroes();
  // The kind's checks in their fixed order; the base has none.
  virtual std::vector<TValidacao> Validacoes();
  // The kind's placeholders of the mail, after "[{titulo}]"; the base has none.
  virtual TSubstituicoes CamposMensagem();

  // Fill (on insert), duplicate lock, checks, deadline. Exceptions of the checks pass through.
  void ValidateRecord(db::Query& AQuery, ResponsePtr& AResponse) override;
  // Inherited, then the approval e-mail when the switch is on; an exception while it is built or
  // handed over becomes the response's error, so the insert is rolled back.
  void AfterApplyUpdates(ResponsePtr& AResponse) override;

  // The server-side columns of a new request: protocol id (16 hexadecimal characters of a new
  // GUID), request time, statuses, the kind's defaults, hash and responsible; posts the record.
  void PreencherDadosInclusao();
  // The mail to the manager's e-mail address (none: nothing is sent).
  void EnviarNotificacao();
  std::string GerarMensagemEmail();
  std::string GerarLinkAvaliacao();

  bool EmailLigado();
  const TSolicitacaoKind& Kind() const { return FKind; }
  db::Field& Campo(const std::string& AName) { return qryCadastro.FieldByName(AName); }
  std::string Empresa() { return Campo(FKind.CampoEmpresa).AsString(); }
  std::string Registro() { return Campo(FKind.CampoRegistro).AsString(); }
  // A text field holding a month or a year, read as a whole number (blanks around it ignored);
  // EConvertError when it is not one.
  int CampoInteiro(const std::string& AName);

  // Made on first use, on the service's connection and context (the worker service borrows the
  // connection, so a request holds one attachment); freed with the service.
  TWebParams& WebParams();
  TServiceTrabalhador& Trabalhador();
  TSolicitacoes& Solicitacoes();

  // A write that ended in `AError`: when the server left a call of it unanswered (db::kCallCut),
  // the same worker's requests of the kind waiting for the locks are told at once (MarcarFalha).
  void NotarFalha(const std::exception& AError);

 private:
  // The duplicate locks of the record's kind and worker, in the process and in the database;
  // then the write's own transaction starts, when the write is to start one.
  void TravarTrabalhador();
  // The process's lock of `AKey`. While another request holds it, the wait gives back the
  // database place and attachment (unless the caller's transaction is open) and takes them again
  // after it; it ends by the request's deadline (FPrazoTravas), past which it throws
  // web::HttpException 503 kSolicitacaoEmGravacao. When the request before it found the server
  // silent, it throws db::DbError kCallCut ("No answer from the database server within N ms: ...");
  // taking the place again may throw web::HttpException 503 (kDatabaseBusy).
  KeyedMutex::Guard AguardarTrava(const std::string& AKey);
  // The worker's row of the lock table, written in the current transaction; a conflict with a
  // write of it that committed meanwhile writes it again (a bounded number of times). A row not
  // there yet is made first and committed on its own (EscreverTravaAParte). A row that another
  // transaction still holds (by its update or by its insert not yet committed) when the wait ends
  // (the lock timeout, below the calls' bound), or that is still held once no wait fits before
  // the deadline of the request's locks (FPrazoTravas, and half a second), throws
  // web::HttpException 503 kSolicitacaoEmGravacao.
  void TravarNoBanco(const std::string& AEmpresa, const std::string& ARegistro);
  // How EscreverTravaAParte writes: in a short transaction of its own that waits for a holder
  // (up to the lock timeout) and commits; in one that does not wait and commits; or in one that
  // does not wait and is rolled back (whether the row is held).
  enum class TEscritaTrava { Esperando, SemEsperar, Sondando };
  // Runs the lock table's statement `ASQL` with the parameters `AParametros` sets on a second
  // attachment, as `AComo` says. Returns nullopt when it ran, or the number of the other
  // transaction whose write of the row conflicted with it (0 when the conflict names none).
  std::optional<int64_t> EscreverTravaAParte(const char* ASQL,
                                             const std::function<void(db::Query&)>& AParametros,
                                             TEscritaTrava AComo);
  // The request ended because the server did not answer: the next request of the worker and
  // kind that waits for the locks fails at once.
  void MarcarFalha();
  void ValidarPrazo(ResponsePtr& AResponse);

  TSolicitacaoKind FKind;
  std::vector<KeyedMutex::Guard> FTravas;
  // When the wait for the locks of the write must have ended: the request's database deadline
  // (db::WaitDue of the calls' bound), taken when the first lock is asked for.
  std::chrono::steady_clock::time_point FPrazoTravas;
  // Set while Append runs a write whose transaction it starts itself, once the locks are held.
  bool FTransacaoPropria = false;
  std::unique_ptr<TServiceTrabalhador> FServiceTrabalhador;
  std::unique_ptr<TWebParams> FWebParams;
  std::unique_ptr<TSolicitacoes> FSolicitacoes;
};

}  // namespace qxb

#endif  // QXB_API_SERVICES_SERVICES_SOLICITACAO_BASE_H
