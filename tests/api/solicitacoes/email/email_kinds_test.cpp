// The extracurricular-course, excused-absence and absence-justification requests through their
// routes: the stored row and the POST answer, each kind's rules in their order with a fixed
// "today", the approval mail as the stand-in notification service receives it, requests that
// send none, and identical justifications filed at the same moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/controllers/Controllers.Solicitacao.Curso.Extracurricular.h"
#include "api/controllers/Controllers.Solicitacao.Falta.Abonada.h"
#include "api/controllers/Controllers.Solicitacao.Justificativa.Ausencia.h"
#include "framework/utils/digest.h"
#include "framework/utils/text_utils.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"
#include "tests/api/read_support/read_support.h"
#include "tests/api/solicitacoes/request_fixture.h"
#include "tests/framework/remote/setup_file.h"
#include "tools/siblings/siblings.h"

namespace qxb::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using web::Json;

// What a kind stores and mails, and a body that passes its rules for worker 001/000101 (whose
// subdivision's manager is 001/000102, gestora@vila.test) on 10 July 2025. The bodies also carry
// server-side columns, which must not survive.
struct Kind {
  // Label shown only by SCOPED_TRACE, so a failing loop iteration names the kind it was checking.
  std::string name;
  // The route for both the POST that files a request and the GET that lists the stored requests.
  std::string path;
  // The table the request lands in; tests delete from it and count its rows through rows_of.
  std::string table;
  std::string alias;  // of the table in the list's query
  // The next four are upper-case column names of the stored row, and they differ per kind: the
  // justification keeps its protocol in ID rather than PROTOCOLO.
  std::string protocolo;
  // Lower-cased by text::lower, the same name is also the JSON key for the worker's registration,
  // so REGISTRO_TRABALHADOR becomes registro_trabalhador in falta's bodies and answers.
  std::string registro;
  std::string data_solicitacao;
  std::string responsavel;
  // Number of the parameter that switches this kind's mail on; SetUp sets it to T, and the no-mail
  // test sets F for its first case.
  int email_param;
  // The full mail subject is this prefix followed by the stored protocol.
  std::string assunto;
  std::string origem;
  // The approval links in the mail point at this page, carrying the stored hash.
  std::string pagina;
  std::string titulo;
  // Keys of the POST answer in this exact order. The server-side keys that the body also carries
  // (protocol or id, hash, responsible and status columns) are absent.
  std::vector<std::string> answer_keys;
  // Keys of each element of the GET list, in order. Unlike the answer, they include the protocol,
  // the request time and the review columns.
  std::vector<std::string> list_keys;
  // Body key of the free-text reason, which body_of overwrites on every call.
  std::string reason_key;
  // A passing body that also holds client values for protocol or id, hash, and responsible or
  // status columns. The tests expect the stored row to show server values in their place.
  Json body;
  // HTML that the mail must contain: the course and institution names come out escaped (&lt;,
  // &amp;), and the dates come out as dd/mm/yyyy.
  std::string mensagem;
};

// Built once as a function-local static, so every call returns the same address; this lets tests
// pick a kind with a comparison such as kind == &justificativa().
const Kind& curso() {
  static const Kind kind{
      "curso",
      "/api/qxb/solicitacoes/cursos/extracurriculares",
      "QXBWEBSOLICITACAOCURSOEXTRA",
      "E",
      "PROTOCOLO",
      "REGISTRO",
      "TIMESTAMP_SOLICITACAO",
      "RESPONSAVEL",
      34,
      "QXB-Web - Avaliação Curso Extra - Protocolo: ",
      "QXB_CURSO_EXTRA_CURRICULAR",
      "avaliacaoCursoExtra.xhtml",
      "Avaliação Curso Extra",
      {"empresa", "registro", "nome_curso", "nome_instituicao", "timestamp_inicio_curso",
       "timestamp_termino_curso", "motivo", "carga_horaria"},
      {"protocolo", "empresa", "registro", "nome_curso", "nome_instituicao",
       "timestamp_solicitacao", "timestamp_inicio_curso", "timestamp_termino_curso", "motivo",
       "responsavel", "situacao_responsavel", "timestamp_resp_responsavel", "situacao_rh",
       "timestamp_resp_rh", "resposta_rh", "carga_horaria"},
      "motivo",
      {{"empresa", "001"},
       {"registro", "000101"},
       {"nome_curso", "Gestão <Pública>"},
       {"nome_instituicao", "Escola & Cia"},
       {"timestamp_inicio_curso", "2025-07-14"},
       {"timestamp_termino_curso", "2025-07-18"},
       {"motivo", ""},
       {"carga_horaria", 40},
       {"protocolo", "DO CLIENTE"},
       {"hash", "DO CLIENTE"},
       {"responsavel", "999999"},
       {"situacao_rh", 3}},
      "O trabalhador <b>JOÃO DA CONCEIÇÃO</b> solicitou o curso extra curricular de "
      "<b>Gestão &lt;Pública&gt;</b> na instituição <b>Escola &amp; Cia</b> no período de "
      "<b>14/07/2025</b> à <b>18/07/2025</b>"};
  return kind;
}

// Its body also sends situacao_responsavel 1, which the stored row must show as 0.
const Kind& falta() {
  static const Kind kind{
      "falta abonada",
      "/api/qxb/solicitacoes/faltas/abonadas",
      "QXBWEBSOLICITACAOFALTAABONADA",
      "F",
      "PROTOCOLO",
      "REGISTRO_TRABALHADOR",
      "DATA_SOLICITACAO",
      "REGISTRO_RESPONSAVEL",
      20,
      "QXB-Web - Avaliação de Falta Abonada - Protocolo: ",
      "QXB_FALTA_ABONADA",
      "avaliacaoFaltaAbonada.xhtml",
      "Avaliação de Falta Abonada",
      {"entidade", "registro_trabalhador", "data_abono", "motivo"},
      {"protocolo", "entidade", "registro_trabalhador", "data_abono", "data_solicitacao", "motivo",
       "registro_responsavel", "situacao_responsavel", "data_resp_responsavel", "situacao_rh",
       "data_resp_rh"},
      "motivo",
      {{"entidade", "001"},
       {"registro_trabalhador", "000101"},
       {"data_abono", "2025-07-15T00:00:00"},
       {"motivo", ""},
       {"protocolo", "DO CLIENTE"},
       {"hash", "DO CLIENTE"},
       {"situacao_responsavel", 1}},
      "O trabalhador <b>JOÃO DA CONCEIÇÃO</b> solicitou uma falta abonada para o dia "
      "<b>15/07/2025</b>"};
  return kind;
}

// The period lies on 8 July, before the fixed today. The client values tipo 5 and
// empresa_responsavel 999 must be stored as 0 and 001.
const Kind& justificativa() {
  static const Kind kind{"justificativa",
                         "/api/qxb/solicitacoes/justificativas/ausencias",
                         "JUSTIFICAR_AUSENCIA",
                         "J",
                         "ID",
                         "REGISTRO",
                         "TIMESTAMP_SOLICITACAO",
                         "REGISTRO_RESPONSAVEL",
                         59,
                         "QXB-Web - Justificativa de Ausência - Protocolo: ",
                         "QXB_JUSTIFICATIVA_AUSENCIA",
                         "avaliacaoJustificativaAusencia.xhtml",
                         "Justificativa de Ausência",
                         {"empresa", "registro", "periodo_inicio", "periodo_termino", "obs"},
                         {"id", "empresa", "registro", "periodo_inicio", "periodo_termino", "tipo",
                          "obs", "situacao_rh", "timestamp_solicitacao", "timestamp_resposta",
                          "empresa_responsavel", "registro_responsavel", "situacao_responsavel"},
                         "obs",
                         {{"empresa", "001"},
                          {"registro", "000101"},
                          {"periodo_inicio", "2025-07-08T08:00:00"},
                          {"periodo_termino", "2025-07-08T12:30:00"},
                          {"obs", ""},
                          {"id", "DO CLIENTE"},
                          {"hash", "DO CLIENTE"},
                          {"tipo", 5},
                          {"empresa_responsavel", "999"}},
                         "O trabalhador <b>JOÃO DA CONCEIÇÃO</b> justificou ausência no período de "
                         "<b>08/07/2025 08:00</b> à <b>08/07/2025 12:30</b>"};
  return kind;
}

// A count of zero yields an empty string. The count is in units, not bytes: repeated("ç", 256) is
// 256 characters, but 512 bytes in UTF-8.
std::string repeated(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The order is fixed: course, excused absence, justification. Loops over it share the fixture's
// state, so mail counts keep growing across kinds, up to 3 in the first test.
std::vector<const Kind*> kinds() { return {&curso(), &falta(), &justificativa()}; }

// The kind's passing body for `registro` with `reason`, then the object `patch` merged over it (a
// null member removes one).
Json body_of(const Kind& kind, const std::string& registro, const std::string& reason,
             const Json& patch = Json::object()) {
  // Starts from a copy, so each call begins from the kind's passing body. The patch is applied
  // last, so a case can still drop the registration or the reason.
  Json body = kind.body;
  body[text::lower(kind.registro)] = registro;
  body[kind.reason_key] = reason;
  // JSON merge-patch semantics apply: a null member erases the key, which lets a case test a
  // missing field. A patch that is not an object is skipped.
  if (patch.is_object()) body.merge_patch(patch);
  return body;
}

// Registers the three controllers' routes on the app that the fixture builds.
void registry(web::App& app) {
  controllers::solicitacao_curso_extracurricular::Registry(app);
  controllers::solicitacao_falta_abonada::Registry(app);
  controllers::solicitacao_justificativa_ausencia::Registry(app);
}

// Today is 10 July 2025 at 10:30, the deadline day 20, every e-mail switch on; the stand-in
// services take the mails.
class EmailKinds : public ::testing::Test {
 protected:
  EmailKinds() : app_({registry}) {}

  // Runs after member construction, so services_ already has a base_url. The setup file points the
  // server's url base at those services.
  void SetUp() override {
    write_setup(R"({"urlBase": ")" + services_->base_url() +
                R"(", "urlBaseExterna": "https://portal.vila.test/", "chaveSenhaEmail": 90})");
    // Empties the three request tables and the log, leaves a single user, and gives company 001
    // the sender address and SMTP settings that from_eml is later checked against.
    exec_payroll({"delete from QXBWEBSOLICITACAOCURSOEXTRA",
                  "delete from QXBWEBSOLICITACAOFALTAABONADA", "delete from JUSTIFICAR_AUSENCIA",
                  "delete from QXBLOG", "delete from USUARIOS",
                  "insert into USUARIOS (CODIGO, LOGIN) values (3, 'qxb')",
                  "update EMPRESA set QXBWEB_EMAIL = 'rh@vila.test', QXBWEB_EMAIL_USASSL = 'S', "
                  "QXBWEB_EMAIL_SMTP = 'smtp.vila.test', QXBWEB_EMAIL_SMTP_PORTA = 587, "
                  "QXBWEB_EMAIL_AUTENTICAVEL = 'N' where CODIGO = '001'"});
    // Parameter 13 is the deadline day that the rule tests depend on; EmailKindRules::Check
    // overwrites it for each case.
    set_param(13, "20");
    for (const Kind* kind : kinds()) set_param(kind->email_param, "T");
    // Parameter 21 holds the same host that the approval links in the first test are expected to
    // start with.
    set_param(21, "portal.vila.test");
  }

  // Deletes the setup file written in SetUp, so every test writes its own.
  void TearDown() override { remove_setup(); }

  Answer Post(const Kind& kind, const Json& body) { return app_.Post(kind.path, body.dump()); }
  // The mails the scratch services have received; tests compare its size before and after a post.
  std::vector<Json> Mails() const { return services_.Mails(); }

  // Declared first, so the fixed clock is in place before the services and the app are built, and
  // it is destroyed last. Its 250 milliseconds reappear in the stored request time.
  rtl::ScopedFixedNow today_{rtl::DateTime{2025, 7, 10, 10, 30, 15, 250}};
  siblings::ScratchServices services_{"qxb-mail-kinds"};
  ReadApp app_;
};

TEST_F(EmailKinds, StoresThePendingRequestAnswersItsVisibleFieldsAndMailsTheManager) {
  for (const Kind* kind : kinds()) {
    SCOPED_TRACE(kind->name);
    // The angle brackets check that the reason is HTML-escaped in the mail.
    const Answer answer = Post(*kind, body_of(*kind, "000101", "Consulta <médica>"));
    ASSERT_EQ(answer.status, 201) << answer.body;
    const Json created = answer.json();
    EXPECT_THAT(keys_of(created), ElementsAreArray(kind->answer_keys));
    EXPECT_EQ(created[text::lower(kind->registro)], "000101");

    const std::vector<Json> stored = rows_of("select * from " + kind->table);
    ASSERT_EQ(stored.size(), 1u);
    const Json& row = stored[0];
    // A 16-character upper-case hex protocol shows that the server generated it; the body's own
    // value was dropped.
    const std::string protocolo = row[kind->protocolo];
    EXPECT_THAT(protocolo, MatchesRegex("[0-9A-F]{16}"));
    // The fixed clock down to the millisecond, so the request time comes from the server and not
    // from the body.
    EXPECT_EQ(row[kind->data_solicitacao], "2025-07-10 10:30:15.250");
    EXPECT_EQ(row["SITUACAO_RH"], "0");
    EXPECT_EQ(row["SITUACAO_RESPONSAVEL"], "0");
    // The manager of worker 000101's subdivision, looked up by the server; the course body's
    // 999999 is not kept.
    EXPECT_EQ(row[kind->responsavel], "000102");
    // The hash is the MD5 hex of protocol + "000101" + "10/07/2025", with today written as
    // dd/mm/yyyy. It must never appear in the POST answer.
    const std::string hash = md5_hex(protocolo + "000101" + "10/07/2025");
    EXPECT_EQ(row["HASH"], hash);
    EXPECT_THAT(answer.body, Not(HasSubstr(hash)));
    // Only justifications store these two columns; the body's 5 and 999 become 0 and 001.
    if (kind == &justificativa()) {
      EXPECT_EQ(row["TIPO"], "0");
      EXPECT_EQ(row["EMPRESA_RESPONSAVEL"], "001");
    }

    const std::vector<Json> mails = Mails();
    // Mails pile up across kinds in this loop, so back() is the one sent by this post.
    ASSERT_FALSE(mails.empty());
    const Json& mail = mails.back();
    EXPECT_EQ(mail["subject_eml"], kind->assunto + protocolo);
    EXPECT_EQ(mail["origem_eml"], kind->origem);
    EXPECT_EQ(mail["referencia_eml"], protocolo);
    EXPECT_EQ(mail["to"], Json::parse(R"([{"email_emt": "gestora@vila.test"}])"));
    EXPECT_EQ(mail["from_eml"], "rh@vila.test");
    const std::string html = mail["body_eml"];
    // Both links use http, the /qxbweb/ path and the hash, and they differ only in acao.
    const std::string link = "http://portal.vila.test/qxbweb/" + kind->pagina + "?hash=" + hash;
    EXPECT_THAT(html, HasSubstr(link + "&acao=sim"));
    EXPECT_THAT(html, HasSubstr(link + "&acao=nao"));
    EXPECT_THAT(html, HasSubstr(kind->titulo));
    EXPECT_THAT(html, HasSubstr(kind->mensagem));
    EXPECT_THAT(html, HasSubstr("Consulta &lt;médica&gt;"));
    EXPECT_THAT(html, HasSubstr("Prefeitura de Vila Serena"));
    // No raw JSON array text may leak into the HTML.
    EXPECT_THAT(html, Not(HasSubstr("[{")));

    // The list query shows the one row just stored, under its list keys.
    const Answer list = app_.Get(kind->path);
    ASSERT_EQ(list.status, 200) << list.body;
    const Json listed = list.json();
    ASSERT_EQ(listed.size(), 1u) << list.body;
    EXPECT_THAT(keys_of(listed[0]), ElementsAreArray(kind->list_keys));
    EXPECT_EQ(listed[0][text::lower(kind->protocolo)], protocolo);
  }
  // One mail per kind, so no post sent an extra mail.
  EXPECT_EQ(Mails().size(), 3u);
}

TEST_F(EmailKinds, ABlankReasonIsWrittenAsNoReasonGiven) {
  for (const Kind* kind : kinds()) {
    SCOPED_TRACE(kind->name);
    const size_t before = Mails().size();
    // Two spaces count as no reason at all.
    const Answer answer = Post(*kind, body_of(*kind, "000101", "  "));
    ASSERT_EQ(answer.status, 201) << answer.body;
    const std::vector<Json> mails = Mails();
    // Each post sends exactly one mail, measured against the count taken just before.
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_THAT(mails.back()["body_eml"].get<std::string>(),
                HasSubstr("Nenhum motivo específicado"));
  }
}

TEST_F(EmailKinds, NoHashNorManagerWithoutTheSwitchOrWithoutAManager) {
  struct Case {
    const char* name;
    const char* registro;
    const char* email_switch;
    const char* empresa_responsavel;
  };
  // First case: the switch is off while a manager exists. Second case: worker 000103, whose
  // subdivision the case name says has no manager, with the switch on.
  const Case cases[] = {{"switch off, manager exists", "000101", "F", "001"},
                        {"switch on, subdivision without a manager", "000103", "T", ""}};
  for (const Kind* kind : kinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind->name + ": " + c.name);
      // Emptied for each case, so the single stored row belongs to this case.
      exec_payroll({"delete from " + kind->table});
      // Only this kind's switch changes. It ends at T, the second case's value, before the next
      // kind runs.
      set_param(kind->email_param, c.email_switch);
      const Answer answer = Post(*kind, body_of(*kind, c.registro, ""));
      ASSERT_EQ(answer.status, 201) << answer.body;
      const std::vector<Json> stored = rows_of("select * from " + kind->table);
      ASSERT_EQ(stored.size(), 1u);
      // Neither case stores a hash or a responsible.
      EXPECT_TRUE(stored[0]["HASH"].is_null());
      EXPECT_TRUE(stored[0][kind->responsavel].is_null());
      if (kind == &justificativa()) {
        // The company is still stored when a manager exists but the switch is off; when there is
        // no manager, it is empty.
        EXPECT_EQ(stored[0]["EMPRESA_RESPONSAVEL"], c.empresa_responsavel);
      }
    }
  }
  // Neither case sent a mail for any kind.
  EXPECT_TRUE(Mails().empty());
}

TEST_F(EmailKinds, ListsTheRequestsTheQueryKeysSelect) {
  for (const Kind* kind : kinds()) {
    SCOPED_TRACE(kind->name);
    ASSERT_EQ(Post(*kind, body_of(*kind, "000101", "")).status, 201);
    ASSERT_EQ(Post(*kind, body_of(*kind, "000103", "")).status, 201);
    // The filter names the column with the list query's table alias, as in E.REGISTRO for courses
    // or J.REGISTRO for justifications, in the form fields=column,eq,value.
    const std::string registro = kind->alias + "." + kind->registro;
    const Answer answer = app_.Get(kind->path + "?fields=" + registro + ",eq,000103");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json listed = answer.json();
    ASSERT_EQ(listed.size(), 1u) << answer.body;
    EXPECT_EQ(listed[0][text::lower(kind->registro)], "000103");
    // Without a filter, both rows are listed.
    EXPECT_EQ(app_.Get(kind->path).json().size(), 2u);
  }
}

// One request of a kind's rule table: merged over the passing body, filed on `today` with the
// limit day `limit`; 201, or 400 with exactly `message`.
struct RuleCase {
  const char* name;
  Json patch;
  std::string message;  // empty: stored
  // By default, the same day and hour as the fixture's clock.
  rtl::DateTime today = {2025, 7, 10, 10, 30};
  // The deadline day written to parameter 13; cases that pass "0" are no longer held to the month
  // deadline.
  const char* limit = "20";
};

class EmailKindRules : public EmailKinds {
 protected:
  // Cases run in list order and share the table. Rows are counted before each post, so stored rows
  // from earlier cases only matter where a case checks for duplicates.
  void Check(const Kind& kind, const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) {
      SCOPED_TRACE(c.name);
      // This clock replaces the fixture's for the current case only and ends with the iteration.
      const rtl::ScopedFixedNow today(c.today);
      set_param(13, c.limit);
      const size_t before = rows_of("select * from " + kind.table).size();
      // Always worker 000101 with an empty reason, with the case's patch merged over the body.
      const Answer answer = Post(kind, body_of(kind, "000101", "", c.patch));
      if (c.message.empty()) {
        EXPECT_EQ(answer.status, 201) << answer.body;
        EXPECT_EQ(rows_of("select * from " + kind.table).size(), before + 1);
      } else {
        EXPECT_EQ(answer.status, 400) << answer.body;
        // A refusal is an array holding one object with exactly this error text.
        EXPECT_EQ(answer.json(), Json::array({{{"error", c.message}}})) << answer.body;
        // A refused request stores no row.
        EXPECT_EQ(rows_of("select * from " + kind.table).size(), before);
      }
    }
  }
};

TEST_F(EmailKindRules, ExtracurricularCourse) {
  const std::string closed_july = "Solicitações para o mês de julho foram encerradas dia 20";
  // Missing dates are checked before their order, and the order before the month deadline: a March
  // course ending the day before it starts gets the order message. The start date picks the month.
  // On 10 July, a course from 30 June is closed unless the limit is 0. On 20 July at 23:59, a July
  // course still passes; on 21 July it is closed, while an August one passes.
  Check(curso(),
        {
            {"passes", {}, ""},
            {"no first day nor last day",
             {{"timestamp_inicio_curso", nullptr}, {"timestamp_termino_curso", nullptr}},
             "Informe a data de início do curso!"},
            {"no last day",
             {{"timestamp_termino_curso", nullptr}},
             "Informe a data de término do curso!"},
            {"an empty first day",
             {{"timestamp_inicio_curso", ""}},
             "Informe a data de início do curso!"},
            {"ends the day before it starts, in a closed month",
             {{"timestamp_inicio_curso", "2025-03-10"}, {"timestamp_termino_curso", "2025-03-09"}},
             "Data de término do curso é menor que a data de início!"},
            {"one day",
             {{"timestamp_inicio_curso", "2025-07-14"}, {"timestamp_termino_curso", "2025-07-14"}},
             ""},
            {"started last month",
             {{"timestamp_inicio_curso", "2025-06-30"}},
             "Solicitações para o mês de junho foram encerradas dia 20"},
            {"started last month, no limit day",
             {{"timestamp_inicio_curso", "2025-06-30"}},
             "",
             {2025, 7, 10, 10, 30},
             "0"},
            {"this month on the deadline day",
             {{"timestamp_inicio_curso", "2025-07-25"}, {"timestamp_termino_curso", "2025-07-30"}},
             "",
             {2025, 7, 20, 23, 59}},
            {"this month the day after",
             {{"timestamp_inicio_curso", "2025-07-25"}, {"timestamp_termino_curso", "2025-07-30"}},
             closed_july,
             {2025, 7, 21, 0, 0}},
            {"next month the day after",
             {{"timestamp_inicio_curso", "2025-08-01"}, {"timestamp_termino_curso", "2025-08-05"}},
             "",
             {2025, 7, 21, 0, 0}},
        });
}

TEST_F(EmailKindRules, ExcusedAbsence) {
  // Filing the same day twice passes, so this kind refuses no duplicates. Any day before today is
  // retroactive, even at 23:59, and that check wins over the deadline for 30 June. Midnight today
  // passes. On 21 July, a July day is closed and an August day passes, unless the limit is 0.
  Check(falta(),
        {
            {"passes", {}, ""},
            {"the same day again", {}, ""},
            {"no day", {{"data_abono", nullptr}}, "É obrigatório informar a data do abono!"},
            {"an empty day", {{"data_abono", ""}}, "É obrigatório informar a data do abono!"},
            {"yesterday at 23:59",
             {{"data_abono", "2025-07-09T23:59:00"}},
             "Não é permitido solicitar falta abonada retroativa!"},
            {"last month, past its deadline too",
             {{"data_abono", "2025-06-30T00:00:00"}},
             "Não é permitido solicitar falta abonada retroativa!"},
            {"today at midnight", {{"data_abono", "2025-07-10T00:00:00"}}, ""},
            {"this month on the deadline day",
             {{"data_abono", "2025-07-28T00:00:00"}},
             "",
             {2025, 7, 20, 18, 0}},
            {"this month the day after",
             {{"data_abono", "2025-07-28T00:00:00"}},
             "Solicitações para o mês de julho foram encerradas dia 20",
             {2025, 7, 21, 8, 0}},
            {"next month the day after",
             {{"data_abono", "2025-08-04T00:00:00"}},
             "",
             {2025, 7, 21, 8, 0}},
            {"this month the day after, no limit day",
             {{"data_abono", "2025-07-28T00:00:00"}},
             "",
             {2025, 7, 21, 8, 0},
             "0"},
        });
}

TEST_F(EmailKindRules, AbsenceJustification) {
  const std::string order = "Período final não pode ser menor que o período inicial!";
  // A blank end counts as missing, and an end equal to the start is refused like an earlier one.
  // Duplicates match the exact start and end: 08:00–12:30 again is refused, but 08:00–12:00 and
  // the same period under 000103 pass. No month deadline applies: a January 2024 period passes on
  // 21 July, and filing it again is a duplicate.
  Check(
      justificativa(),
      {
          {"passes", {}, ""},
          {"start only",
           {{"periodo_termino", nullptr}},
           "É obrigatório informar os períodos inicial e final!"},
          {"end only",
           {{"periodo_inicio", nullptr}},
           "É obrigatório informar os períodos inicial e final!"},
          {"a blank end",
           {{"periodo_termino", " "}},
           "É obrigatório informar os períodos inicial e final!"},
          {"ends when it starts",
           {{"periodo_inicio", "2025-06-10T14:00:00"}, {"periodo_termino", "2025-06-10T14:00:00"}},
           order},
          {"ends before it starts",
           {{"periodo_inicio", "2025-06-10T14:00:00"}, {"periodo_termino", "2025-06-10T08:00:00"}},
           order},
          {"the stored period again", {}, "Período de falta já cadastrado!"},
          {"the same days at other hours",
           {{"periodo_inicio", "2025-07-08T08:00:00"}, {"periodo_termino", "2025-07-08T12:00:00"}},
           ""},
          {"the stored period for the worker's other contract", {{"registro", "000103"}}, ""},
          {"a past year, with a limit day",
           {{"periodo_inicio", "2024-01-15T00:00:00"}, {"periodo_termino", "2024-01-17T00:00:00"}},
           "",
           {2025, 7, 21, 8, 0}},
          {"that past period again, at midnight of the same days",
           {{"periodo_inicio", "2024-01-15T00:00:00"}, {"periodo_termino", "2024-01-17T00:00:00"}},
           "Período de falta já cadastrado!"},
      });
}

TEST_F(EmailKinds, AStoredJustificationRefusesItsPeriodWhateverItsStatus) {
  const Kind& kind = justificativa();
  ASSERT_EQ(Post(kind, body_of(kind, "000101", "")).status, 201);
  // Each status combination is written to the one stored row, and the period is refused under
  // every one of them.
  for (const char* statuses :
       {"SITUACAO_RH = 1, SITUACAO_RESPONSAVEL = 1", "SITUACAO_RH = 2, SITUACAO_RESPONSAVEL = 0",
        "SITUACAO_RH = 0, SITUACAO_RESPONSAVEL = 2"}) {
    SCOPED_TRACE(statuses);
    exec_payroll({std::string("update JUSTIFICAR_AUSENCIA set ") + statuses});
    const Answer answer = Post(kind, body_of(kind, "000101", ""));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json(), Json::array({{{"error", "Período de falta já cadastrado!"}}}));
  }
  // Only the first post stored a row.
  EXPECT_EQ(rows_of("select * from " + kind.table).size(), 1u);
}

// OBS holds 256 characters: a reason that fits is stored whole; a longer one is refused by the
// database the way a text of a few characters too many is, storing nothing and mailing no one.
TEST_F(EmailKinds, AJustificationLongerThanItsColumnIsRefusedAndNothingIsStored) {
  const Kind& kind = justificativa();
  struct Case {
    size_t length;
    std::string refused;  // a part of the error's text; "" when stored
  };
  // The start of the database's message; the larger cases check the full message, ending in the
  // actual character count.
  const std::string too_long = "Parameter [OBS]: string right truncation: expected length 256";
  // 256 characters fit exactly. From 300 characters up, the text is refused, and the cases at
  // 65535 and 65536 and beyond must answer like 300 does.
  const std::vector<Case> cases = {
      {256, ""},
      {300, "string right truncation"},
      {65535, too_long + ", actual 65535"},
      {65536, too_long + ", actual 65536"},
      {65636, too_long + ", actual 65636"},
      {1000000, too_long + ", actual 1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Emptied each time because every case files the same period, which the duplicate check would
    // otherwise refuse first.
    exec_payroll({"delete from JUSTIFICAR_AUSENCIA"});
    const std::string obs = repeated("ç", c.length);
    const Answer answer = Post(kind, body_of(kind, "000101", obs));
    const std::vector<Json> stored = rows_of("select OBS from JUSTIFICAR_AUSENCIA");
    if (c.refused.empty()) {
      EXPECT_EQ(answer.status, 201) << answer.body.substr(0, 300);
      ASSERT_EQ(stored.size(), 1u);
      // The fitting text reads back unchanged.
      EXPECT_EQ(stored[0]["OBS"], obs);
      continue;
    }
    EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 300);
    const Json refused = answer.json();
    // Failure output is cut to 300 characters, because these answers can be very long.
    ASSERT_TRUE(refused.is_array() && refused.size() == 1) << answer.body.substr(0, 300);
    EXPECT_THAT(refused[0].value("error", ""), HasSubstr(c.refused));
    EXPECT_TRUE(stored.empty());
  }
  // Only the 256-character case sent a mail.
  EXPECT_EQ(Mails().size(), 1u);
}

TEST_F(EmailKinds, IdenticalJustificationsFiledAtOnceStoreOne) {
  constexpr int kRequests = 12;
  const Kind& kind = justificativa();
  const Json body = body_of(kind, "000101", "");
  // Going by the expectations below, the kRequests identical posts are sent together and the 201
  // answers are counted. The duplicate-period error is handed over through one_error.
  const int created = CreatedAtOnce(
      kRequests, [&] { return Post(kind, body); }, 201,
      one_error("Período de falta já cadastrado!"));
  // Exactly one is stored and mailed, however the posts interleave.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(rows_of("select * from " + kind.table).size(), 1u);
  EXPECT_EQ(Mails().size(), 1u);
}

}  // namespace
}  // namespace qxb::testing
