// The shared request road, proved with a small request kind of the tests' own over a table
// TESTE_SOLICITACAO: fill, checks in order with one message, deadline last, apply, the approval
// e-mail as the stand-in notification service receives it, its failures, and duplicates filed
// at the same moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/controllers/Controllers.Base.h"
#include "api/providers/Providers.Templates.h"
#include "api/providers/Providers.Types.Justificativa.Ausencia.h"
#include "api/services/Services.Solicitacao.Base.h"
#include "framework/data/DataSet.Factory.h"
#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/digest.h"
#include "platform/db/connection.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "platform/http/client.h"
#include "platform/rtl/date_time.h"
#include "tests/api/read_support/read_support.h"
#include "tests/api/solicitacoes/request_fixture.h"
#include "tests/support/test_database.h"
#include "tools/siblings/siblings.h"

namespace qxb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using web::Json;

// The template the test kind's mail is built from; a test names a missing one.
std::string g_template = TTemplates::kSolicitacoesSimples;

TSolicitacaoKind test_kind() {
  TSolicitacaoKind kind;
  kind.Tabela = "TESTE_SOLICITACAO";
  kind.CampoProtocolo = "PROTOCOLO";
  kind.CampoEmpresa = "EMPRESA";
  kind.CampoRegistro = "REGISTRO";
  kind.CampoDataSolicitacao = "DATA_SOLICITACAO";
  kind.CamposSituacao = {"SITUACAO_RH", "SITUACAO_RESPONSAVEL"};
  kind.CampoHash = "HASH";
  kind.CampoResponsavel = "RESPONSAVEL";
  kind.Prazo = TPrazoSolicitacao::MesAno;
  kind.CampoPrazoMes = "MES";
  kind.CampoPrazoAno = "ANO";
  kind.EmailLigado = &TWebParams::EnviarEmailAprovacaoFaltaAbonada;
  kind.Email = {"Teste - Protocolo: %s", "QXB_TESTE",
                "http://:baseUrl/qxbweb/avaliacaoTeste.xhtml?hash=:hash&acao=:acao", g_template,
                "Avaliação de Teste"};
  return kind;
}

// The definition the test kind's requests write on; empty: the services' own.
std::string g_definicao;

// A day off: the day, the month of payment it counts for, a reason; one per worker and day.
class TServiceSolicitacaoTeste : public TServiceSolicitacaoBase {
 public:
  TServiceSolicitacaoTeste() : TServiceSolicitacaoBase(test_kind()) {
    qryCadastro.SQL().SetText(
        "select PROTOCOLO, EMPRESA, REGISTRO, DIA, MES, ANO, MOTIVO, TIPO, DATA_SOLICITACAO, "
        "SITUACAO_RH, SITUACAO_RESPONSAVEL, HASH, RESPONSAVEL from TESTE_SOLICITACAO S");
    qryCadastro.Update().UpdateTableName = "TESTE_SOLICITACAO";
    auto field = [&](const char* name, db::FieldType type, int size, bool visible) {
      db::Field& added = qryCadastro.AddField(name, type, size).SetOrigin(name);
      added.SetVisible(visible);
      return &added;
    };
    field("PROTOCOLO", db::ftFixedChar, 16, true)
        ->SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey);
    field("EMPRESA", db::ftFixedChar, 3, true);
    field("REGISTRO", db::ftFixedChar, 6, true);
    field("DIA", db::ftDate, 0, true);
    field("MES", db::ftString, 2, true);
    field("ANO", db::ftString, 4, true);
    field("MOTIVO", db::ftString, 100, true);
    field("TIPO", db::ftInteger, 0, false);
    field("DATA_SOLICITACAO", db::ftTimeStamp, 0, false);
    field("SITUACAO_RH", db::ftInteger, 0, false);
    field("SITUACAO_RESPONSAVEL", db::ftInteger, 0, false);
    // Visible, as in a kind that hides none of its fields: a hash the client sends is loaded and
    // must still be discarded, and answers must still leave it out.
    field("HASH", db::ftFixedChar, 32, true);
    field("RESPONSAVEL", db::ftFixedChar, 6, false);
    qryPesquisa.SQL().SetText("select PROTOCOLO, EMPRESA, REGISTRO, DIA from TESTE_SOLICITACAO S");
    qryRecordCount.SQL().SetText(
        "select cast(count(*) as bigint) as \"COUNT\" from TESTE_SOLICITACAO S");
  }

 protected:
  void DataModuleCreate() override {
    TServiceSolicitacaoBase::DataModuleCreate();
    if (!g_definicao.empty()) GetConnection().SetConnectionDefName(g_definicao);
  }

  void PreencherPadroes() override { Campo("TIPO").SetValue(Ord(TTipoAusencia::Ausencia)); }

  std::vector<TValidacao> Validacoes() override {
    return {
        [this]() -> std::optional<std::string> {
          if (Campo("DIA").IsNull()) return "Informe o dia!";
          return std::nullopt;
        },
        [this]() -> std::optional<std::string> {
          if (Campo("MOTIVO").AsString() == "recusar") return "Motivo recusado!";
          return std::nullopt;
        },
        [this]() -> std::optional<std::string> {
          if (ExisteDia()) return "Dia já solicitado!";
          return std::nullopt;
        },
    };
  }

  TSubstituicoes CamposMensagem() override {
    const db::Date dia = Campo("DIA").AsDate();
    char written[16];
    std::snprintf(written, sizeof written, "%02d/%02d/%04d", dia.day, dia.month, dia.year);
    return {{"[{mensagem}]", "O trabalhador <b>" + Trabalhador().GetNome(Empresa(), Registro()) +
                                 "</b> pediu o dia <b>" + written + "</b>"},
            {"[{motivo}]", TTemplates::FormatarObservacao(Campo("MOTIVO").AsString())}};
  }

 private:
  bool ExisteDia() {
    const std::unique_ptr<db::Query> owned(
        TDataSetFactory::GetInstance(&GetConnection())->NewQuery(false));
    db::Query& query = *owned;
    query.SQL().SetText(
        "select S.PROTOCOLO from TESTE_SOLICITACAO S where S.EMPRESA = :EMPRESA and "
        "S.REGISTRO = :REGISTRO and S.DIA = :DIA");
    query.ParamByName("EMPRESA").SetValue(Empresa());
    query.ParamByName("REGISTRO").SetValue(Registro());
    query.ParamByName("DIA").SetValue(Campo("DIA").AsDate());
    query.Open();
    return !query.IsEmpty();
  }
};

void RegistryTeste(web::App& app) {
  controllers::RequestRoutes<TServiceSolicitacaoTeste>(app, "/solicitacoes/testes",
                                                       controllers::AppendAnswer::Created);
}

// Made in each test's fresh payroll database.
void ensure_request_table() {
  exec_payroll(
      {"create table TESTE_SOLICITACAO (PROTOCOLO CHAR(16) not null primary key, "
       "EMPRESA CHAR(3), REGISTRO CHAR(6), DIA DATE, MES VARCHAR(2), ANO VARCHAR(4), "
       "MOTIVO VARCHAR(100), TIPO INTEGER, DATA_SOLICITACAO TIMESTAMP, "
       "SITUACAO_RH INTEGER, SITUACAO_RESPONSAVEL INTEGER, HASH CHAR(32), "
       "RESPONSAVEL CHAR(6))"});
}

// The stored requests, one object per row with the columns in upper case.
std::vector<Json> stored() {
  db::Connection connection("QXB_Pooled");
  db::Query query(&connection);
  query.Open(
      "select PROTOCOLO, REGISTRO, TIPO, DATA_SOLICITACAO, SITUACAO_RH, SITUACAO_RESPONSAVEL, "
      "HASH, RESPONSAVEL from TESTE_SOLICITACAO");
  std::vector<Json> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    Json row = Json::object();
    for (const char* name : {"PROTOCOLO", "REGISTRO", "TIPO", "DATA_SOLICITACAO", "SITUACAO_RH",
                             "SITUACAO_RESPONSAVEL", "HASH", "RESPONSAVEL"}) {
      const db::Field& field = query.FieldByName(name);
      row[name] = field.IsNull() ? Json() : Json(field.AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

std::string request_body(const std::string& registro, const std::string& dia,
                         const std::string& mes, const std::string& motivo) {
  Json body = {{"empresa", "001"},    {"registro", registro}, {"mes", mes},
               {"ano", "2025"},       {"motivo", motivo},     {"protocolo", "DO CLIENTE"},
               {"hash", "DO CLIENTE"}};
  if (!dia.empty()) body["dia"] = dia;
  return body.dump();
}

// Today is 10 July 2025 at 10:30, the deadline day 20; the stand-in services take the mails;
// the company's mail settings use " S " for SSL and "s" for authentication.
class RequestRoad : public ::testing::Test {
 protected:
  RequestRoad() : app_({RegistryTeste}) {}

  void SetUp() override {
    services_.Start();
    ensure_request_table();
    exec_payroll({"delete from TESTE_SOLICITACAO", "delete from QXBLOG", "delete from USUARIOS",
                  "insert into USUARIOS (CODIGO, LOGIN) values (3, 'qxb')",
                  "update EMPRESA set QXBWEB_EMAIL = 'rh@vila.test', QXBWEB_EMAIL_USASSL = ' S ', "
                  "QXBWEB_EMAIL_SMTP = 'smtp.vila.test', QXBWEB_EMAIL_SMTP_PORTA = 587, "
                  "QXBWEB_EMAIL_AUTENTICAVEL = 's', QXBWEB_EMAIL_USUARIO = 'rh', "
                  "QXBWEB_EMAIL_SENHA = '5>?(=?)' where CODIGO = '001'"});
    set_param(13, "20");
    set_param(20, "T");
    set_param(21, "portal.vila.test");
    g_template = TTemplates::kSolicitacoesSimples;
  }

  void TearDown() override {
    services_.Stop();
    g_definicao.clear();
  }

  // From now on the test kind's requests write on the services' database with calls bounded by
  // `bound_ms`.
  static void BoundCalls(long bound_ms) {
    const std::string name = "QXB_Bounded" + std::to_string(bound_ms);
    db::DefinitionLines lines = *db::ConnectionManager::Instance().Lines("QXB_Pooled");
    lines.erase(std::remove_if(
                    lines.begin(), lines.end(),
                    [](const std::string& line) { return line.rfind("CommandTimeout=", 0) == 0; }),
                lines.end());
    lines.push_back("CommandTimeout=" + std::to_string(bound_ms));
    db::ConnectionManager::Instance().AddIfMissing(name, lines);
    g_definicao = name;
  }

  Answer Post(const std::string& body) { return app_.Post("/api/qxb/solicitacoes/testes", body); }
  std::vector<Json> Mails() const { return services_.Mails(); }

  rtl::ScopedFixedNow today_{rtl::DateTime{2025, 7, 10, 10, 30, 15, 250}};
  RequestServices services_;
  ReadApp app_;
};

TEST_F(RequestRoad, StoresThePendingRequestAndMailsTheManager) {
  const Answer answer = Post(request_body("000101", "2025-07-15", "7", "Consulta <médica>"));
  ASSERT_EQ(answer.status, 201) << answer.body;
  const Json created = answer.json();
  EXPECT_THAT(keys_of(created),
              ElementsAre("protocolo", "empresa", "registro", "dia", "mes", "ano", "motivo"));

  const std::vector<Json> rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  const std::string protocolo = rows[0]["PROTOCOLO"];
  EXPECT_THAT(protocolo, ::testing::MatchesRegex("[0-9A-F]{16}"));
  EXPECT_EQ(created["protocolo"], protocolo);
  EXPECT_EQ(rows[0]["SITUACAO_RH"], "0");
  EXPECT_EQ(rows[0]["SITUACAO_RESPONSAVEL"], "0");
  EXPECT_EQ(rows[0]["TIPO"], "0");
  EXPECT_EQ(rows[0]["DATA_SOLICITACAO"], "2025-07-10 10:30:15.250");
  EXPECT_EQ(rows[0]["RESPONSAVEL"], "000102");
  const std::string hash = md5_hex(protocolo + "000101" + "10/07/2025");
  EXPECT_EQ(rows[0]["HASH"], hash);

  const std::vector<Json> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  const Json& mail = mails[0];
  EXPECT_EQ(mail["subject_eml"], "Teste - Protocolo: " + protocolo);
  EXPECT_EQ(mail["origem_eml"], "QXB_TESTE");
  EXPECT_EQ(mail["referencia_eml"], protocolo);
  EXPECT_EQ(mail["to"], Json::parse(R"([{"email_emt": "gestora@vila.test"}])"));
  EXPECT_EQ(mail["from_eml"], "rh@vila.test");
  EXPECT_EQ(mail["from_name_eml"], "Prefeitura de Vila Serena");
  EXPECT_EQ(mail["host_eml"], "smtp.vila.test");
  EXPECT_EQ(mail["port_eml"], 587);
  EXPECT_EQ(mail["ssl_eml"], true);
  EXPECT_EQ(mail["authenticate_eml"], false);
  EXPECT_EQ(mail["username_eml"], "rh");
  EXPECT_EQ(mail["password_eml"], "segredo");
  const std::string html = mail["body_eml"];
  const std::string link = "http://portal.vila.test/qxbweb/avaliacaoTeste.xhtml?hash=" + hash;
  EXPECT_THAT(html, HasSubstr(link + "&acao=sim"));
  EXPECT_THAT(html, HasSubstr(link + "&acao=nao"));
  EXPECT_THAT(html, HasSubstr("Avaliação de Teste"));
  EXPECT_THAT(html,
              HasSubstr("O trabalhador <b>JOÃO DA CONCEIÇÃO</b> pediu o dia <b>15/07/2025</b>"));
  EXPECT_THAT(html, HasSubstr("Consulta &lt;médica&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("[{")));
  EXPECT_THAT(answer.body, Not(HasSubstr(hash)));
}

TEST_F(RequestRoad, NoHashNorManagerWithoutTheSwitchOrWithoutAManager) {
  struct Case {
    const char* name;
    const char* registro;
    const char* email_switch;
  };
  for (const Case& c : {Case{"switch off, manager exists", "000101", "F"},
                        Case{"switch on, subdivision without a manager", "000103", "T"}}) {
    exec_payroll({"delete from TESTE_SOLICITACAO"});
    set_param(20, c.email_switch);
    const Answer answer = Post(request_body(c.registro, "2025-07-15", "7", ""));
    ASSERT_EQ(answer.status, 201) << c.name << ": " << answer.body;
    const std::vector<Json> rows = stored();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_TRUE(rows[0]["HASH"].is_null()) << c.name;
    EXPECT_TRUE(rows[0]["RESPONSAVEL"].is_null()) << c.name;
  }
  EXPECT_TRUE(Mails().empty());
}

TEST_F(RequestRoad, EachRefusalCarriesTheFirstFailedRuleOnlyAndTheDeadlineComesLast) {
  ASSERT_EQ(Post(request_body("000101", "2025-07-15", "7", "")).status, 201);
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {request_body("000101", "", "6", "recusar"), "Informe o dia!"},
      {request_body("000101", "2025-07-16", "6", "recusar"), "Motivo recusado!"},
      {request_body("000101", "2025-07-15", "6", ""), "Dia já solicitado!"},
      {request_body("000101", "2025-07-16", "6", ""),
       "Solicitações para o mês de junho foram encerradas dia 20"},
      {request_body("000101", "2025-07-16", "13", ""), "Informe um mês de 1 a 12!"},
  };
  for (const Case& c : cases) {
    const Answer answer = Post(c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_EQ(answer.json(), Json::array({{{"error", c.message}}})) << c.body;
  }
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(Mails().size(), 1u);
}

TEST_F(RequestRoad, AnExceptionWhileTheMailIsBuiltRollsTheRequestBack) {
  g_template = "template_inexistente";
  const Answer answer = Post(request_body("000101", "2025-07-15", "7", ""));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.json(), Json::array({{{"error", "Resource template_inexistente not found"}}}));
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(log_texts().empty());
  EXPECT_TRUE(Mails().empty());
}

TEST_F(RequestRoad, ARefusedDeliveryKeepsTheRequestAndLogsOneErrorRow) {
  services_.services().SetBehaviour(siblings::kEmails, {500, R"({"error": "smtp down"})"});
  const Answer answer = Post(request_body("000101", "2025-07-15", "7", ""));
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_THAT(log_texts(), ElementsAre("6|3|Não foi possível enviar o email de notificação!\r\n"
                                       "Origem do email: QXB_TESTE"));
}

// logs/ on a full disk (the e-mail log a link to /dev/full): the refused mail's line cannot be
// written, and the request is stored and answered as it would be; the line goes to standard
// error.
TEST_F(RequestRoad, ALogOnAFullDiskRefusesNoRequest) {
  const std::filesystem::path logs = TIOUtils::GetApplicationPath() + "logs";
  std::filesystem::create_directories(logs);
  const std::filesystem::path log = logs / "log-email.txt";
  const std::filesystem::path kept = logs / "log-email.txt.kept";
  if (std::filesystem::exists(log)) std::filesystem::rename(log, kept);
  std::filesystem::create_symlink("/dev/full", log);
  services_.services().SetBehaviour(siblings::kEmails, {500, R"({"error": "smtp down"})"});
  ::testing::internal::CaptureStderr();
  const Answer answer = Post(request_body("000101", "2025-07-15", "7", ""));
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::filesystem::remove(log);
  if (std::filesystem::exists(kept)) std::filesystem::rename(kept, log);
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_THAT(log_texts(), ElementsAre("6|3|Não foi possível enviar o email de notificação!\r\n"
                                       "Origem do email: QXB_TESTE"));
  EXPECT_THAT(said, ::testing::HasSubstr(log.string() + " cannot be written ("));
  EXPECT_THAT(said, ::testing::HasSubstr("No space left on device"));
  EXPECT_THAT(said, ::testing::HasSubstr("POST emails: (500)"));
}

// The mail goes out while the insert's transaction is open, so the outgoing timeouts must bound
// how long a stalled notification service holds the worker (the stand-in stalls for a minute).
TEST_F(RequestRoad, AStalledNotificationServiceHoldsTheRequestNoLongerThanTheTimeouts) {
  http::SetDefaultTimeouts({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  services_.services().SetBehaviour(siblings::kEmails, {0, "", "application/json", true});
  const auto started = std::chrono::steady_clock::now();
  const Answer answer = Post(request_body("000101", "2025-07-15", "7", ""));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(log_texts().size(), 1u);
}

// The request before it holds the worker's turn while its mail goes out slowly: the wait for it
// ends at the calls' bound, answered as what it is; nothing of the refused request is stored, and
// once the other ends the same request is served.
TEST_F(RequestRoad, ARequestWhoseTurnDoesNotComeWithinTheBoundIsRefusedAsSuch) {
  constexpr long kBoundMs = 1500;
  BoundCalls(kBoundMs);
  siblings::Behaviour slow;
  slow.delay = std::chrono::milliseconds(4 * kBoundMs);
  services_.services().SetBehaviour(siblings::kEmails, slow);
  std::future<Answer> before = std::async(
      std::launch::async, [&] { return Post(request_body("000101", "2025-07-15", "7", "")); });
  for (int i = 0; i < 600 && Mails().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Mails().size(), 1u) << "the first request's mail did not go out";

  const std::string body = request_body("000101", "2025-07-16", "7", "");
  const auto sent = std::chrono::steady_clock::now();
  const Answer refused = Post(body);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.json(), Json({{"error", kSolicitacaoEmGravacao}})) << refused.body;
  EXPECT_LT(took, std::chrono::milliseconds(kBoundMs + 1000));

  const Answer first = before.get();
  EXPECT_EQ(first.status, 201) << first.body;
  ASSERT_EQ(stored().size(), 1u);
  services_.services().ResetBehaviours();
  const Answer again = Post(body);
  EXPECT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(RequestRoad, IdenticalRequestsFiledAtOnceStoreOne) {
  constexpr int kRequests = 20;
  const std::string body = request_body("000101", "2025-07-15", "7", "");
  const int created = CreatedAtOnce(
      kRequests, [&] { return Post(body); }, 201, one_error("Dia já solicitado!"));
  EXPECT_EQ(created, 1);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(Mails().size(), 1u);
}

// Another host's write of the same request: its transaction holds the worker's lock row and has
// stored the request, not yet committed.
class OtherHostWrite {
 public:
  explicit OtherHostWrite(const std::string& dia) : connection_("QXB_Pooled") {
    connection_.StartTransaction();
    connection_.ExecSQL(
        "update or insert into QXBWEBSOLICITACAOTRAVA (TABELA, EMPRESA, REGISTRO) values "
        "('TESTE_SOLICITACAO', '001', '000101') matching (TABELA, EMPRESA, REGISTRO)");
    connection_.ExecSQL(
        "insert into TESTE_SOLICITACAO (PROTOCOLO, EMPRESA, REGISTRO, DIA) values "
        "('OUTRO HOST', '001', '000101', '" +
        dia + "')");
  }
  // Whether a statement of another attachment waits on the lock table, within 10 s.
  bool SomeoneWaits() {
    return running_statement_attachment("QXB_Pooled", "QXBWEBSOLICITACAOTRAVA",
                                        std::chrono::seconds(10)) != 0;
  }
  void End(bool commit) { commit ? connection_.Commit() : connection_.Rollback(); }

 private:
  db::Connection connection_;
};

// Every outcome of the worker's lock row held by another host's write: by its update (an earlier
// request made the row) or by its insert not yet committed (no row yet: another host inside its
// insert, or a host of the previous release whose "update or insert" sits in its write), ended
// (committed or rolled back) while the request waits, or held past the bound. Each is answered
// within the bound and a second: the request's own answer once the row is free, 503 while it is
// held. The bound is measured from the request's start, after the other host's write is set up.
TEST_F(RequestRoad, ARequestWaitingForAnotherHostsWriteIsCheckedAgainstItOnceItEnds) {
  // Past the bound the other host's write ends only after the answer: the lock timeout (the bound
  // in whole seconds less one) ended the wait, answered as a turn that did not come. Ended within
  // it, the other host's write ends once the request is seen waiting, under a bound long enough
  // for that look on a busy machine. Held past it, at a short and a long bound: the lock timeout
  // is the bound in whole seconds less one, so a wait that starts late in the bound must not run
  // past it.
  constexpr long kPastBoundsMs[] = {2000, 5000}, kWithinBoundMs = 10000;
  struct Case {
    bool row_made_before;  // an earlier request of the worker made the lock row
    bool commit;
    long past_bound_ms;  // the other host's write holds the row past this calls' bound (0: not)
    int status;          // of the request, which the other host's is like
  };
  std::vector<Case> cases = {
      {true, true, 0, 400}, {false, true, 0, 400}, {true, false, 0, 201}, {false, false, 0, 201}};
  for (long bound : kPastBoundsMs) {
    for (const bool row_made_before : {true, false}) {
      for (const bool commit : {false, true})
        cases.push_back({row_made_before, commit, bound, 503});
    }
  }
  for (const auto& c : cases) {
    const bool past_the_bound = c.past_bound_ms > 0;
    const std::string label =
        std::string(c.row_made_before ? "row made before" : "new row") +
        (c.commit ? ", committed" : ", rolled back") +
        (past_the_bound ? " past the bound of " + std::to_string(c.past_bound_ms) + " ms" : "");
    exec_payroll({"delete from TESTE_SOLICITACAO", "delete from QXBWEBSOLICITACAOTRAVA"});
    if (c.row_made_before) {
      exec_payroll(
          {"insert into QXBWEBSOLICITACAOTRAVA (TABELA, EMPRESA, REGISTRO) values "
           "('TESTE_SOLICITACAO', '001', '000101')"});
    }
    const long bound_ms = past_the_bound ? c.past_bound_ms : kWithinBoundMs;
    BoundCalls(bound_ms);
    const std::string body = request_body("000101", "2025-07-15", "7", "");
    OtherHostWrite other("2025-07-15");
    const auto sent = std::chrono::steady_clock::now();
    std::future<Answer> answer = std::async(std::launch::async, [&] { return Post(body); });
    Answer got;
    if (past_the_bound) {
      got = answer.get();
    } else {
      const bool waits = other.SomeoneWaits();
      other.End(waits && c.commit);
      ASSERT_TRUE(waits) << label;
      got = answer.get();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(bound_ms + 1000))
        << label;
    if (past_the_bound) other.End(c.commit);
    EXPECT_EQ(got.status, c.status) << label << ": " << got.body;
    if (c.status == 400) {
      EXPECT_EQ(got.json(), one_error("Dia já solicitado!")) << label;
    }
    if (c.status == 503) {
      EXPECT_EQ(got.json(), Json({{"error", kSolicitacaoEmGravacao}})) << label;
      EXPECT_TRUE(stored().empty() || c.commit) << label;
      // The holder gone, the same request is served: refused as the other host's once that one
      // is stored.
      const Answer again = Post(body);
      EXPECT_EQ(again.status, c.commit ? 400 : 201) << label << ": " << again.body;
    }
    g_definicao.clear();
    std::vector<std::string> protocols;
    for (const Json& row : stored()) protocols.push_back(row["PROTOCOLO"].get<std::string>());
    if (c.commit) {
      EXPECT_THAT(protocols, ::testing::ElementsAre("OUTRO HOST")) << label;
    } else {
      EXPECT_EQ(protocols.size(), 1u) << label;
      EXPECT_THAT(protocols, ::testing::Not(::testing::Contains("OUTRO HOST"))) << label;
    }
  }
}

// The request's insert meets what its MOTIVO asks of a trigger of the table: a spin past the
// calls' bound ("girar"), a row too long for another table ("truncar"), a duplicate key there
// ("duplicar"), a conversion that fails ("converter"), a row that another transaction holds
// ("travar"), a key that another transaction wrote and has not committed ("concorrer").
void add_failing_trigger() {
  exec_payroll({"create table CURTO_TESTE (S VARCHAR(2))",
                "create table UNICO_TESTE (N INTEGER NOT NULL PRIMARY KEY)"});
  exec_payroll({"insert into UNICO_TESTE (N) values (1)",
                "create trigger TESTE_SOLICITACAO_FALHAS for TESTE_SOLICITACAO before insert as\n"
                "declare ATE timestamp;\n"
                "begin\n"
                "  if (new.MOTIVO = 'girar') then begin\n"
                "    ATE = dateadd(8 second to cast('NOW' as timestamp));\n"
                "    while (cast('NOW' as timestamp) < ATE) do begin end\n"
                "  end\n"
                "  if (new.MOTIVO = 'truncar') then insert into CURTO_TESTE (S) values ('longo');\n"
                "  if (new.MOTIVO = 'duplicar') then insert into UNICO_TESTE (N) values (1);\n"
                "  if (new.MOTIVO = 'converter') then new.TIPO = cast(new.MOTIVO as integer);\n"
                "  if (new.MOTIVO = 'travar') then update UNICO_TESTE set N = N where N = 1;\n"
                "  if (new.MOTIVO = 'concorrer') then insert into UNICO_TESTE (N) values (2);\n"
                "end"});
}

// The attachment whose statement inserts into TESTE_SOLICITACAO while it runs, within 20 s; 0
// when none was seen.
int64_t inserting_attachment() {
  return running_statement_attachment("QXB_Pooled", "insert into TESTE_SOLICITACAO");
}

// A failure of the server inside the request's write is answered as the same failure of a read
// is (500 {"error": ...}), never in the form of a rule's refusal; another transaction holding what
// the write needs is the database busy (503 {"error": ...} with Retry-After); what the database
// refuses because of the data stays a refusal (400 [{"error": ...}]). Nothing of any is stored.
TEST_F(RequestRoad, AFailureOfTheServerInTheWriteIsNoRefusalAndARefusalOfTheDataIsOne) {
  add_failing_trigger();
  const struct {
    const char* motivo;
    bool end_attachment;  // the server ends the attachment while the insert runs
    int status;
    std::string text;  // part of the error
    const char* held;  // run in another transaction, held until the answer (nullptr: none)
  } cases[] = {
      {"girar", false, 500, "No answer from the database server within", nullptr},
      {"girar", true, 500, "connection shutdown", nullptr},
      {"truncar", false, 400, "string right truncation", nullptr},
      {"duplicar", false, 400, "UNICO_TESTE", nullptr},
      {"converter", false, 400, "conversion error", nullptr},
      {"travar", false, 503, "update conflicts with concurrent update",
       "update UNICO_TESTE set N = N where N = 1"},
      // The server tells a key that another transaction wrote and did not commit within the lock
      // timeout no other way than a duplicate: refused as one.
      {"concorrer", false, 400, "UNICO_TESTE", "insert into UNICO_TESTE (N) values (2)"},
  };
  for (const auto& c : cases) {
    const std::string label =
        std::string(c.motivo) + (c.end_attachment ? ", attachment ended" : "");
    // The bound cuts the spin unless the attachment is ended first. A row held by another
    // transaction is waited for up to the lock timeout, a whole second below the bound: at a bound
    // of one second the two would race, so those cases take three.
    BoundCalls(c.end_attachment ? 30000 : c.held ? 3000 : 1000);
    std::optional<db::Connection> holder;
    if (c.held) {
      holder.emplace("QXB_Pooled");
      holder->StartTransaction();
      holder->ExecSQL(c.held);
    }
    std::future<Answer> answer = std::async(std::launch::async, [&] {
      return Post(request_body("000101", "2025-07-15", "7", c.motivo));
    });
    if (c.end_attachment) {
      const int64_t attachment = inserting_attachment();
      ASSERT_NE(attachment, 0) << label << ": the insert did not reach its trigger";
      exec_payroll(
          {"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " + std::to_string(attachment)});
    }
    const Answer got = answer.get();
    if (holder) holder->Rollback();
    g_definicao.clear();
    EXPECT_EQ(got.status, c.status) << label << ": " << got.body;
    EXPECT_EQ(got.header("Retry-After"), c.status == 503 ? "1" : "") << label;
    const Json json = got.json();
    if (c.status >= 500) {
      ASSERT_TRUE(json.is_object()) << label << ": " << got.body;
      EXPECT_THAT(json["error"].get<std::string>(), HasSubstr(c.text)) << label;
    } else {
      ASSERT_TRUE(json.is_array() && json.size() == 1) << label << ": " << got.body;
      EXPECT_THAT(json[0]["error"].get<std::string>(), HasSubstr(c.text)) << label;
    }
    EXPECT_TRUE(stored().empty()) << label;
    EXPECT_TRUE(Mails().empty()) << label;
  }
  // The database answers again, and the same request is served.
  const Answer again = Post(request_body("000101", "2025-07-15", "7", ""));
  EXPECT_EQ(again.status, 201) << again.body;
}

// A request whose write the server left unanswered tells the same worker's request waiting for
// its turn at once, which then fails as a call to that silent server would, well before its own
// bound.
TEST_F(RequestRoad, AWriteTheServerLeftUnansweredTellsTheSameWorkersWaitingRequestAtOnce) {
  add_failing_trigger();
  constexpr long kCutMs = 1000, kWaiterBoundMs = 20000;
  BoundCalls(kCutMs);
  std::future<Answer> cut = std::async(
      std::launch::async, [&] { return Post(request_body("000101", "2025-07-15", "7", "girar")); });
  ASSERT_NE(inserting_attachment(), 0) << "the insert did not reach its trigger";
  // The first request's service is made: the waiting one's has a bound of its own.
  BoundCalls(kWaiterBoundMs);
  const auto sent = std::chrono::steady_clock::now();
  const Answer waiting = Post(request_body("000101", "2025-07-16", "7", ""));
  const auto took = std::chrono::steady_clock::now() - sent;
  const Answer first = cut.get();
  g_definicao.clear();
  EXPECT_EQ(first.status, 500) << first.body;
  EXPECT_EQ(waiting.status, 500) << waiting.body;
  EXPECT_THAT(waiting.body, HasSubstr("found the server silent"));
  EXPECT_LT(took, std::chrono::milliseconds(kWaiterBoundMs / 2));
  EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace qxb::testing
