// The vacation and premium-leave requests over their routes: the stored record and its answer,
// each rule with its message in order, the defaults the web parameters switch, the approval
// e-mail as the stand-in notification service receives it, and identical requests filed at once.
//
// Payroll fixture (read_support): worker 001/000101 (manager 000102, gestora@vila.test) has the
// unpaid vacation periods 10 (from 2019, the oldest), 11 and 12 and the paid 13, and the licences
// 1 (from 2015: 90 days less 30 taken and 15 taken with 5 given back), 2 (90 days, no movement)
// and the cancelled 3; 000103 has neither. The payroll references of January 2024 are closed
// (the first made is), March 2024 is open. Today is 10 January 2024, the deadline day 20.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/controllers/Controllers.Solicitacao.Ferias.h"
#include "api/controllers/Controllers.Solicitacao.Licenca.Premio.h"
#include "framework/utils/digest.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"
#include "tests/api/read_support/read_support.h"
#include "tests/api/solicitacoes/request_fixture.h"

namespace qxb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using web::Json;

// What tells the two kinds apart in these tests.
struct Kind {
  const char* name;
  const char* path;
  // Stored-request table of the kind, used to read rows back and to empty it between cases so
  // earlier rows cannot trigger duplicate rules.
  const char* table;
  // Ids of the web parameters that switch, in this order, the approval mail, the employee's choice
  // of acquisition period, the employee's choice of payment month and the whole-or-half rule;
  // DefaultParams turns the first three on and the last off for both kinds.
  int email_switch;
  int choose_period;
  int give_payment;
  int whole_or_half;
  // Mail subject prefix, to which the created id is appended, and the origin value the
  // notification service must receive.
  const char* subject;
  const char* origin;
  // Approval page the mail links to, plus the title and action texts the mail body must contain
  // for this kind.
  const char* page;
  const char* title;
  const char* action;
  // Keys of the create answer, compared in order; neither kind answers the hash.
  std::vector<std::string> answer_keys;
};

const Kind kFerias{
    "vacation",
    "/api/qxb/solicitacoes/ferias",
    "QXBWEBSOLICITACAOFERIAS",
    22,
    52,
    53,
    56,
    "QXB-Web - Avaliação de Férias - Protocolo: ",
    "QXB_FERIAS",
    "avaliacaoFerias.xhtml",
    "Solicitação de Férias",
    "solicitou férias",
    {"id", "empresa", "registro", "diasabono", "texto_solicitacao", "registro_responsavel",
     "gozoini", "gozofim", "periodo_aquisitivo", "pagtoano", "pagtomes"}};

// Premium leave has its own parameter ids and table, so switching or clearing one kind leaves the
// other untouched.
const Kind kLicencaPremio{
    "premium leave",
    "/api/qxb/solicitacoes/licencas/premios",
    "QXBWEBSOLICITACAOLICPREM",
    23,
    54,
    55,
    57,
    "QXB-Web - Avaliação de Licença Prêmio - Protocolo: ",
    "QXB_LICENCA_PREMIO",
    "avaliacaoLicencaPremio.xhtml",
    "Licença Prêmio",
    "solicitou licença prêmio",
    {"id", "empresa", "registro", "diasabono", "situacao", "timestampsolicitacao",
     "texto_solicitacao", "registro_responsavel", "situacao_responsavel", "gozoini", "gozofim",
     "periodo_aquisitivo", "pagtoano", "pagtomes"}};

// Keys of each item the GET route lists, the same for both kinds; unlike the create answers, they
// include texto_resposta.
const std::vector<std::string> kListKeys = {"id",
                                            "empresa",
                                            "registro",
                                            "diasabono",
                                            "situacao",
                                            "timestampsolicitacao",
                                            "texto_solicitacao",
                                            "registro_responsavel",
                                            "situacao_responsavel",
                                            "gozoini",
                                            "gozofim",
                                            "periodo_aquisitivo",
                                            "pagtoano",
                                            "pagtomes",
                                            "texto_resposta"};

// Registers both kinds' routes on one app, so every test can post either kind to the same
// instance.
void RegistryGozo(web::App& app) {
  controllers::solicitacao_ferias::Registry(app);
  controllers::solicitacao_licenca_premio::Registry(app);
}

// Added to each test's fresh payroll database: the remaining days the whole-or-half rule reads,
// 30 for vacation period 11, 15 for 12, none for 10; licence 4 of 000101 (from 2021) has 70 left,
// 90 less 30 taken of which 10 were given back.
void add_leave_fixture() {
  exec_payroll({
      "update FERIAS set DIASGOZORESTANTE = 30 where CODIGO = 11",
      "update FERIAS set DIASGOZORESTANTE = 15 where CODIGO = 12",
      "insert into LICENCA_PREMIO (EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM, DIAS_DIREITO) "
      "values ('001', '000101', 4, '2021-01-01', '2025-12-31', 90)",
      "insert into MOVTOLICENCAPREMIO (EMPRESA, REGISTRO, LICENCAPREMIO, ITEM, GOZOINI, GOZOFIM, "
      "GOZODIAS) values ('001', '000101', 4, 1, '2023-01-02', '2023-01-31', 30)",
      "insert into CANCELA_LICENCAPREMIO (EMPRESA, REGISTRO, LICENCAPREMIO, ITEMLICENCAPREMIO, "
      "DIAS_RESTANTES) values ('001', '000101', 4, 1, 10)",
  });
}

// "yyyy-mm-dd" of the day `count` days after `start` ("2024-04-01").
std::string plus_days(const std::string& start, int count) {
  using namespace std::chrono;
  // Reads fixed positions 0-3, 5-6 and 8-9, so the text must be exactly in yyyy-mm-dd form.
  const year_month_day first{year{std::stoi(start.substr(0, 4))},
                             month{static_cast<unsigned>(std::stoi(start.substr(5, 2)))},
                             day{static_cast<unsigned>(std::stoi(start.substr(8, 2)))}};
  // Adding days to sys_days carries over month and year ends. For example, day 1 of a 31-day month
  // plus 31 days is day 1 of the next month.
  const year_month_day last{sys_days{first} + days{count}};
  // Ten characters and the terminator fit the 16-byte buffer.
  char written[16];
  std::snprintf(written, sizeof written, "%04d-%02u-%02u", static_cast<int>(last.year()),
                static_cast<unsigned>(last.month()), static_cast<unsigned>(last.day()));
  return written;
}

// A request of 000101 for ten days of April 2024 from period 11 / licence 2, paid in March.
Json body(Json changes = Json::object()) {
  // Period 11 and payment month 03 both differ from kEarlier's period 12 and month 02, and March
  // 2024 is an open reference, so the unchanged body breaks no rule.
  Json request = {{"empresa", "001"},         {"registro", "000101"}, {"gozoini", "2024-04-01"},
                  {"gozofim", "2024-04-10"},  {"diasabono", 0},       {"texto_solicitacao", ""},
                  {"periodo_aquisitivo", 11}, {"pagtoano", "2024"},   {"pagtomes", "03"}};
  // A null value removes the key, so a case can test a missing field; any other value replaces or
  // adds it.
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      request.erase(key);
    } else {
      request[key] = value;
    }
  }
  return request;
}

// A leave of `total` days (rest plus days sold) starting on 1 July 2024 from `period`.
Json total_of(int total, int sold, int period) {
  // The end is the start plus total - sold - 1, both ends counted. For example, total_of(30, 10,
  // 11) rests 20 days and sells 10, 30 in all, which is the total the whole-or-half rule compares
  // with the remainder.
  return {{"gozoini", "2024-07-01"},
          {"gozofim", plus_days("2024-07-01", total - sold - 1)},
          {"diasabono", sold},
          {"periodo_aquisitivo", period},
          {"pagtomes", "06"}};
}

class LeaveRequests : public ::testing::Test {
 protected:
  // The app is built with the routes of both kinds.
  LeaveRequests() : app_({RegistryGozo}) {}

  void SetUp() override {
    services_.Start();
    add_leave_fixture();
    // Empties both request tables, the product log and the users, leaves one user row, and gives
    // company 001 the sender address and SMTP settings the approval mail is sent with.
    exec_payroll({"delete from QXBWEBSOLICITACAOFERIAS", "delete from QXBWEBSOLICITACAOLICPREM",
                  "delete from QXBLOG", "delete from USUARIOS",
                  "insert into USUARIOS (CODIGO, LOGIN) values (3, 'QXB')",
                  "update EMPRESA set QXBWEB_EMAIL = 'rh@vila.test', QXBWEB_EMAIL_USASSL = 'S', "
                  "QXBWEB_EMAIL_SMTP = 'smtp.vila.test', QXBWEB_EMAIL_SMTP_PORTA = 25, "
                  "QXBWEB_EMAIL_AUTENTICAVEL = 'N', QXBWEB_EMAIL_USUARIO = null, "
                  "QXBWEB_EMAIL_SENHA = null where CODIGO = '001'"});
    // The switches are reset after the data on each test, so each test starts from the same
    // parameters whatever the previous one changed.
    DefaultParams();
  }

  void TearDown() override { services_.Stop(); }

  // Every switch of both kinds on except whole-or-half and the closed reference.
  static void DefaultParams() {
    // 13 is the deadline day, 21 the host the approval links are built on, and 84 the
    // closed-reference block that kClosedReference points to.
    for (const auto& [id, value] :
         std::vector<std::pair<int, std::string>>{{13, "20"},
                                                  {21, "portal.vila.test"},
                                                  {22, "T"},
                                                  {23, "T"},
                                                  {52, "T"},
                                                  {53, "T"},
                                                  {54, "T"},
                                                  {55, "T"},
                                                  {56, "F"},
                                                  {57, "F"},
                                                  {84, "F"}}) {
      set_param(id, value);
    }
  }

  // The body is sent as serialized JSON text.
  Answer Post(const Kind& kind, const Json& request) {
    return app_.Post(kind.path, request.dump());
  }

  // The stored requests of `kind`, the columns of `columns` in upper case, by request time.
  static std::vector<Json> Stored(const Kind& kind, const std::vector<std::string>& columns) {
    // Reads through its own pooled connection. Rows come ordered by GOZOINI.
    db::Connection connection("QXB_Pooled");
    db::Query query(&connection);
    std::string list;
    // Joins the column names with ", " and no leading separator.
    for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + column;
    query.Open("select " + list + " from " + std::string(kind.table) + " order by GOZOINI");
    std::vector<Json> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      Json row = Json::object();
      for (const std::string& column : columns) {
        const db::Field& field = query.FieldByName(column);
        // Every non-null value is kept as text, so numbers compare as strings such as "5", and
        // null columns compare as JSON null.
        row[column] = field.IsNull() ? Json() : Json(field.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Members are built in declaration order, so the clock is fixed before the services and the app
  // exist and is released only after they are destroyed.
  rtl::ScopedFixedNow today_{rtl::DateTime{2024, 1, 10, 10, 30, 15, 250}};
  RequestServices services_;
  ReadApp app_;
};

TEST_F(LeaveRequests, StoresThePendingRequestAndAnswersItsColumnsButTheHash) {
  for (const Kind* kind : {&kFerias, &kLicencaPremio}) {
    Json request = body({{"texto_solicitacao", "Viagem"}, {"diasabono", 5}});
    // Server-side columns the client must not set.
    request.update({{"id", "CLIENTE"},
                    {"hash", "CLIENTE"},
                    {"situacao", 7},
                    {"situacao_responsavel", 7},
                    {"registro_responsavel", "999999"},
                    {"timestampsolicitacao", "2020-01-01T00:00:00.000Z"}});
    // The client-sent server columns must not make the request fail; they are expected to be
    // overridden.
    const Answer answer = Post(*kind, request);
    ASSERT_EQ(answer.status, 201) << kind->name << ": " << answer.body;
    const Json created = answer.json();
    // The whole key list is compared in order, so an extra key such as hash fails the check.
    EXPECT_THAT(keys_of(created), ElementsAreArray(kind->answer_keys)) << kind->name;

    const std::vector<Json> rows =
        Stored(*kind, {"ID", "EMPRESA", "REGISTRO", "DIASABONO", "SITUACAO", "TIMESTAMPSOLICITACAO",
                       "TEXTO_SOLICITACAO", "REGISTRO_RESPONSAVEL", "SITUACAO_RESPONSAVEL", "HASH",
                       "GOZOINI", "GOZOFIM", "PERIODO_AQUISITIVO", "PAGTOANO", "PAGTOMES"});
    ASSERT_EQ(rows.size(), 1u) << kind->name;
    const Json& row = rows[0];
    const std::string id = row["ID"];
    // The id is made by the server as 16 upper-case hexadecimal characters, never taken from the
    // client's value.
    EXPECT_THAT(id, MatchesRegex("[0-9A-F]{16}")) << kind->name;
    // The hash input is the id, the registration and today's date as dd/mm/yyyy, so the hash
    // depends on the fixed clock.
    const std::string hash = md5_hex(id + "000101" + "10/01/2024");
    // Each value sent by the client for a server column is replaced: status 0 for pending, the
    // fixed clock's time to the millisecond, and the manager's registration 000102 as the
    // responsible.
    EXPECT_EQ(row, Json({{"ID", id},
                         {"EMPRESA", "001"},
                         {"REGISTRO", "000101"},
                         {"DIASABONO", "5"},
                         {"SITUACAO", "0"},
                         {"TIMESTAMPSOLICITACAO", "2024-01-10 10:30:15.250"},
                         {"TEXTO_SOLICITACAO", "Viagem"},
                         {"REGISTRO_RESPONSAVEL", "000102"},
                         {"SITUACAO_RESPONSAVEL", "0"},
                         {"HASH", hash},
                         {"GOZOINI", "2024-04-01"},
                         {"GOZOFIM", "2024-04-10"},
                         {"PERIODO_AQUISITIVO", "11"},
                         {"PAGTOANO", "2024"},
                         {"PAGTOMES", "03"}}))
        << kind->name;
    EXPECT_EQ(created["id"], id);
    EXPECT_EQ(created["registro_responsavel"], "000102");
    EXPECT_EQ(created["gozoini"], "2024-04-01");
    EXPECT_EQ(created["periodo_aquisitivo"], 11);
    // Though stored, the hash must appear nowhere in the answer body.
    EXPECT_THAT(answer.body, Not(HasSubstr(hash))) << kind->name;
    // Only premium leave answers the status and time columns, with the time in ISO form ending in
    // Z.
    if (kind == &kLicencaPremio) {
      EXPECT_EQ(created["situacao"], 0);
      EXPECT_EQ(created["timestampsolicitacao"], "2024-01-10T10:30:15.250Z");
      EXPECT_EQ(created["situacao_responsavel"], 0);
    }
  }
  // One approval mail per kind, since both mail switches are on by default.
  EXPECT_EQ(services_.Mails().size(), 2u);
}

struct RuleCase {
  const char* name;
  Json changes;
  std::vector<std::pair<int, std::string>> params;  // by role: set on top of the defaults
  std::string message;                              // "" when the request is stored
};

// Roles of the web parameters in the cases, mapped to each kind's own ids.
constexpr int kChoosePeriod = -1;
// Role values are negative so they cannot clash with a real parameter id; run_rule_cases maps them
// to the kind's own id and uses any other value, such as 84, as the id itself.
constexpr int kWholeOrHalf = -2;
constexpr int kClosedReference = 84;

// Stored first in every case: a pending request of 000101 for February 2024, paid in February.
const Json kEarlier = {{"gozoini", "2024-02-01"},
                       {"gozofim", "2024-02-10"},
                       {"pagtomes", "02"},
                       {"periodo_aquisitivo", 12}};

// The table is emptied and the three switches reset on every case, because parameters a case sets
// stay in the database and would leak into the next case.
void run_rule_cases(const Kind& kind, const std::vector<RuleCase>& cases,
                    const std::function<Answer(const Json&)>& post,
                    const std::function<size_t()>& stored_count) {
  for (const RuleCase& c : cases) {
    exec_payroll({"delete from " + std::string(kind.table)});
    set_param(kind.choose_period, "T");
    set_param(kind.whole_or_half, "F");
    set_param(kClosedReference, "F");
    // kEarlier must store first: its dates, period 12 and month 02 are what the duplicate-date and
    // duplicate-month cases collide with.
    ASSERT_EQ(post(body(kEarlier)).status, 201) << c.name;
    // Case params are applied after the reset, so they override it.
    for (const auto& [role, value] : c.params) {
      const int id = role == kChoosePeriod  ? kind.choose_period
                     : role == kWholeOrHalf ? kind.whole_or_half
                                            : role;
      set_param(id, value);
    }
    const Answer answer = post(body(c.changes));
    // On success two rows exist, kEarlier and the new one.
    if (c.message.empty()) {
      EXPECT_EQ(answer.status, 201) << kind.name << ", " << c.name << ": " << answer.body;
      EXPECT_EQ(stored_count(), 2u) << kind.name << ", " << c.name;
    } else {
      // A refusal answers 400 with exactly one error object, the first rule broken, and leaves
      // only kEarlier stored.
      EXPECT_EQ(answer.status, 400) << kind.name << ", " << c.name;
      EXPECT_EQ(answer.json(), Json::array({{{"error", c.message}}}))
          << kind.name << ", " << c.name;
      EXPECT_EQ(stored_count(), 1u) << kind.name << ", " << c.name;
    }
  }
}

const char* const kObrigatorio = "É obrigatório informar o gozo inicial e final!";
const char* const kMenor = "Gozo final não pode ser menor que o gozo inicial!";
const char* const kPeriodoCadastrado = "Período de gozo já cadastrado!";
const char* const kInteiroOuMetade = "Quantidade de dias de gozo não é inteiro ou metade!";
const char* const kInformePeriodo = "Informe o período aquisito!";
const char* const kMesCadastrado = "Mês de pagamento já cadastrado!";
const char* const kEncerrada =
    "O mês e ano de pagamento estão inválidos. Essa referência já está fechada pelo "
    "administrador do sistema!";

// The rules both kinds share, in their order; where a case breaks two rules, the earlier wins.
std::vector<RuleCase> shared_rule_cases() {
  // Order as shown by the cases: missing dates win over a missing period, duplicate dates over a
  // duplicate month, and the period's message over whole-or-half. An empty string counts as
  // missing, and equal start and end are refused like an end before the start. Payment month "2"
  // does not clash with the pending "02".
  return {
      {"no end date", {{"gozofim", nullptr}}, {}, kObrigatorio},
      {"no dates, no period either",
       {{"gozoini", nullptr}, {"gozofim", nullptr}, {"periodo_aquisitivo", nullptr}},
       {},
       kObrigatorio},
      {"start and end on the same day", {{"gozofim", "2024-04-01"}}, {}, kMenor},
      {"end before start", {{"gozofim", "2024-03-31"}}, {}, kMenor},
      {"the dates of a pending request",
       {{"gozoini", "2024-02-01"}, {"gozofim", "2024-02-10"}},
       {},
       kPeriodoCadastrado},
      {"the dates of a pending request, in its payment month too",
       {{"gozoini", "2024-02-01"}, {"gozofim", "2024-02-10"}, {"pagtomes", "02"}},
       {},
       kPeriodoCadastrado},
      {"no acquisition period", {{"periodo_aquisitivo", nullptr}}, {}, kInformePeriodo},
      {"acquisition period 0", {{"periodo_aquisitivo", 0}}, {}, kInformePeriodo},
      {"an empty acquisition period", {{"periodo_aquisitivo", ""}}, {}, kInformePeriodo},
      {"an empty end date", {{"gozofim", ""}}, {}, kObrigatorio},
      {"no period, its choice off", {{"periodo_aquisitivo", nullptr}}, {{kChoosePeriod, "F"}}, ""},
      {"no period, whole-or-half on: the period's message",
       {{"periodo_aquisitivo", nullptr}},
       {{kWholeOrHalf, "T"}},
       kInformePeriodo},
      {"the payment month of a pending request", {{"pagtomes", "02"}}, {}, kMesCadastrado},
      {"the same month written without its zero", {{"pagtomes", "2"}}, {}, ""},
      {"a month of last year: past its deadline",
       {{"pagtoano", "2023"}, {"pagtomes", "12"}},
       {},
       "Solicitações para o mês de dezembro foram encerradas dia 20"},
  };
}

TEST_F(LeaveRequests, VacationRefusesWithTheFirstFailedRuleOnly) {
  // The kind's own cases run after the shared ones in the same loop.
  std::vector<RuleCase> cases = shared_rule_cases();
  // Whole-or-half accepts a total of rest plus sold days equal to the remainder or to its exact
  // half. With 15 left, the half would be 7.5, so both 7 and 8 are refused. A period with no
  // recorded remainder, or one that is unknown, accepts any count.
  std::vector<RuleCase> own = {
      // Period 11 has 30 days left, period 12 15, period 10 none recorded.
      {"30 left: 30 days of rest", total_of(30, 0, 11), {{kWholeOrHalf, "T"}}, ""},
      {"30 left: 20 of rest and 10 sold", total_of(30, 10, 11), {{kWholeOrHalf, "T"}}, ""},
      {"30 left: the half", total_of(15, 0, 11), {{kWholeOrHalf, "T"}}, ""},
      {"30 left: 20 days", total_of(20, 0, 11), {{kWholeOrHalf, "T"}}, kInteiroOuMetade},
      {"30 left: 20 days, the rule off", total_of(20, 0, 11), {}, ""},
      {"15 left: 15 days", total_of(15, 0, 12), {{kWholeOrHalf, "T"}}, ""},
      {"15 left: 7 days", total_of(7, 0, 12), {{kWholeOrHalf, "T"}}, kInteiroOuMetade},
      {"15 left: 8 days", total_of(8, 0, 12), {{kWholeOrHalf, "T"}}, kInteiroOuMetade},
      {"nothing recorded left: any count", total_of(11, 0, 10), {{kWholeOrHalf, "T"}}, ""},
      {"an unknown period: any count", total_of(11, 0, 999), {{kWholeOrHalf, "T"}}, ""},
      {"a closed reference, the block on",
       {{"pagtomes", "01"}},
       {{kClosedReference, "T"}},
       kEncerrada},
      {"a closed reference comes before the deadline",
       {{"pagtoano", "2023"}, {"pagtomes", "11"}},
       {{kClosedReference, "T"}},
       kEncerrada},
      {"a closed reference, the block off", {{"pagtomes", "01"}}, {}, ""},
      {"the pending month comes before the closed reference",
       {{"pagtomes", "02"}},
       {{kClosedReference, "T"}},
       kMesCadastrado},
      {"an open reference, the block on", {{"pagtomes", "03"}}, {{kClosedReference, "T"}}, ""},
      {"a month without a reference, the block on",
       {{"pagtomes", "05"}},
       {{kClosedReference, "T"}},
       ""},
  };
  // Together, the closed-reference cases show the block acts only when switched on, runs after the
  // pending-month check and before the deadline check, and lets a month with no reference through.
  cases.insert(cases.end(), own.begin(), own.end());
  // The stored count reads only the ID column, since only the number of rows matters.
  run_rule_cases(
      kFerias, cases, [&](const Json& request) { return Post(kFerias, request); },
      [&] { return Stored(kFerias, {"ID"}).size(); });
}

TEST_F(LeaveRequests, PremiumLeaveRefusesWithTheFirstFailedRuleOnly) {
  std::vector<RuleCase> cases = shared_rule_cases();
  // Licence 1 keeps 90 - 30 - 15 + 5 = 50. Days sold count toward the total, so 45 with 5 sold is
  // exactly half of 90.
  std::vector<RuleCase> own = {
      // Licence 2 has its 90 days; licence 4 has 70; licence 1 has 50.
      {"90 left: 90 days", total_of(90, 0, 2), {{kWholeOrHalf, "T"}}, ""},
      {"90 left: the half", total_of(45, 5, 2), {{kWholeOrHalf, "T"}}, ""},
      {"90 left: 60 days", total_of(60, 0, 2), {{kWholeOrHalf, "T"}}, kInteiroOuMetade},
      {"70 left: 70 days", total_of(70, 0, 4), {{kWholeOrHalf, "T"}}, ""},
      {"70 left: 35 days", total_of(35, 0, 4), {{kWholeOrHalf, "T"}}, ""},
      {"70 left: 45 days", total_of(45, 0, 4), {{kWholeOrHalf, "T"}}, kInteiroOuMetade},
      {"50 left after a cancellation gave 5 back", total_of(50, 0, 1), {{kWholeOrHalf, "T"}}, ""},
      {"a licence the worker does not have: any count",
       total_of(11, 0, 9),
       {{kWholeOrHalf, "T"}},
       ""},
      {"a closed reference: no such rule", {{"pagtomes", "01"}}, {{kClosedReference, "T"}}, ""},
  };
  // Premium leave has no closed-reference rule, so a request still stores with the block switched
  // on.
  cases.insert(cases.end(), own.begin(), own.end());
  run_rule_cases(
      kLicencaPremio, cases, [&](const Json& request) { return Post(kLicencaPremio, request); },
      [&] { return Stored(kLicencaPremio, {"ID"}).size(); });
}

TEST_F(LeaveRequests, TheDeadlineClosesOnTheDayAfterTheLimit) {
  for (const Kind* kind : {&kFerias, &kLicencaPremio}) {
    {
      // The limit day itself is accepted up to its last minute; the inner scope restores the
      // previous clock before the next guard.
      rtl::ScopedFixedNow limit_day{rtl::DateTime{2024, 1, 20, 23, 59, 0, 0}};
      EXPECT_EQ(Post(*kind, body({{"pagtomes", "01"}})).status, 201) << kind->name;
    }
    // The table is emptied so the second request is not refused for repeating the first one's
    // dates.
    exec_payroll({"delete from " + std::string(kind->table)});
    // One minute into the following day, the same month is refused with its name and the limit
    // day.
    rtl::ScopedFixedNow day_after{rtl::DateTime{2024, 1, 21, 0, 1, 0, 0}};
    const Answer answer = Post(*kind, body({{"pagtomes", "01"}}));
    EXPECT_EQ(
        answer.json(),
        Json::array({{{"error", "Solicitações para o mês de janeiro foram encerradas dia 20"}}}))
        << kind->name;
  }
}

TEST_F(LeaveRequests, TheServerPicksTheMonthAndThePeriodWhenTheEmployeeMayNot) {
  struct Case {
    const char* registro;
    int ferias_period;
    int licence_item;
  };
  // 000101: the oldest unpaid vacation period and the oldest licence neither paid nor cancelled;
  // 000103 has none of either: 0, not null.
  for (const Case& c : {Case{"000101", 10, 1}, Case{"000103", 0, 0}}) {
    for (const Kind* kind : {&kFerias, &kLicencaPremio}) {
      exec_payroll({"delete from " + std::string(kind->table)});
      // With both choices off, the server overwrites the period and the payment year and month
      // sent in the body, here period 2 and 2030/12.
      set_param(kind->choose_period, "F");
      set_param(kind->give_payment, "F");
      const Answer answer = Post(*kind, body({{"registro", c.registro},
                                              {"periodo_aquisitivo", 2},
                                              {"pagtoano", "2030"},
                                              {"pagtomes", "12"}}));
      ASSERT_EQ(answer.status, 201) << kind->name << " " << c.registro << ": " << answer.body;
      const int expected = kind == &kFerias ? c.ferias_period : c.licence_item;
      // The payment year and month become those of the fixed clock, and a worker with no period or
      // licence gets 0.
      EXPECT_EQ(Stored(*kind, {"PERIODO_AQUISITIVO", "PAGTOANO", "PAGTOMES"}),
                std::vector<Json>({{{"PERIODO_AQUISITIVO", std::to_string(expected)},
                                    {"PAGTOANO", "2024"},
                                    {"PAGTOMES", "01"}}}))
          << kind->name << " " << c.registro;
    }
  }
  // The month is today's, so the month of the pending request is a duplicate whatever the
  // employee names.
  const Answer again = Post(kFerias, body({{"gozoini", "2024-06-01"},
                                           {"gozofim", "2024-06-10"},
                                           {"registro", "000103"},
                                           {"pagtomes", "05"}}));
  // After the loop, the vacation table still holds the request of 000103, and the switches stay
  // off, so the forced month repeats that request's month.
  EXPECT_EQ(again.json(), Json::array({{{"error", kMesCadastrado}}}));
}

TEST_F(LeaveRequests, AnApprovedRequestNoLongerBlocksItsDatesNorItsMonth) {
  for (const Kind* kind : {&kFerias, &kLicencaPremio}) {
    // Approval is done by writing SITUACAO 1 straight into the table.
    ASSERT_EQ(Post(*kind, body()).status, 201) << kind->name;
    exec_payroll({"update " + std::string(kind->table) + " set SITUACAO = 1"});
    // The approved row no longer counts, so the same body stores again.
    EXPECT_EQ(Post(*kind, body()).status, 201) << kind->name;
    // The third copy is refused because the second one is still pending; the dates rule runs
    // before the month rule.
    EXPECT_EQ(Post(*kind, body()).json(), Json::array({{{"error", kPeriodoCadastrado}}}))
        << kind->name;
  }
}

TEST_F(LeaveRequests, TheManagerGetsTheApprovalMailOfTheKind) {
  // Two addresses joined by ';' must reach the mail as a single recipient entry.
  exec_payroll(
      {"update TRABALHADOR set EMAIL = 'gestora@vila.test;chefia@vila.test' where EMPRESA = "
       "'001' and REGISTRO = '000102'"});
  for (const Kind* kind : {&kFerias, &kLicencaPremio}) {
    // A blank observation must come out as the default text in the mail.
    const Answer answer = Post(*kind, body({{"texto_solicitacao", "  "}, {"diasabono", 3}}));
    ASSERT_EQ(answer.status, 201) << kind->name << ": " << answer.body;
    const std::string id = answer.json()["id"];
    const std::string hash = md5_hex(id + "000101" + "10/01/2024");
    const std::vector<Json> mails = services_.Mails();
    ASSERT_FALSE(mails.empty());
    // The latest mail is the one this kind's post just sent.
    const Json& mail = mails.back();
    EXPECT_EQ(mail["subject_eml"], kind->subject + id) << kind->name;
    EXPECT_EQ(mail["origem_eml"], kind->origin) << kind->name;
    EXPECT_EQ(mail["referencia_eml"], id) << kind->name;
    EXPECT_EQ(mail["to"], Json::parse(R"([{"email_emt": "gestora@vila.test;chefia@vila.test"}])"))
        << kind->name;
    EXPECT_EQ(mail["from_eml"], "rh@vila.test");
    const std::string html = mail["body_eml"];
    // Built from parameter 21's host, the kind's page and the request hash; the mail has two
    // copies of it, differing only in the action value.
    const std::string link =
        std::string("http://portal.vila.test/qxbweb/") + kind->page + "?hash=" + hash;
    for (const std::string& part : {
             link + "&acao=sim",
             link + "&acao=nao",
             std::string(kind->title),
             std::string(kind->action),
             std::string("Prefeitura de Vila Serena"),
             std::string("12345678000190"),
             std::string("Praça Central, 100 - , Vila Serena - SP, 01000000"),
             std::string("<b>JOÃO DA CONCEIÇÃO</b>"),
             std::string("<b>01/04/2024</b>"),
             std::string("<b>10/04/2024</b>"),
             std::string("<b>03/2024</b>"),
             std::string("<b>3</b>"),
             std::string("Nenhum motivo específicado"),
         }) {
      EXPECT_THAT(html, HasSubstr(part)) << kind->name;
    }
    // No "[{" left in the HTML means every template placeholder was filled.
    EXPECT_THAT(html, Not(HasSubstr("[{"))) << kind->name;
  }
}

// Each kind's own switch decides its hash, responsible and mail.
TEST_F(LeaveRequests, WithItsSwitchOffAKindKeepsNoHashNorManagerAndSendsNoMail) {
  for (const Kind* kind : {&kFerias, &kLicencaPremio}) {
    // The other kind's switch is turned on to show that each kind reads only its own switch.
    const Kind* other = kind == &kFerias ? &kLicencaPremio : &kFerias;
    set_param(kind->email_switch, "F");
    set_param(other->email_switch, "T");
    exec_payroll({"delete from " + std::string(kind->table)});
    // Mails are counted before the post, so earlier iterations do not affect the comparison.
    const size_t mails_before = services_.Mails().size();
    ASSERT_EQ(Post(*kind, body()).status, 201) << kind->name;
    // With its mail switch off, a kind stores neither a hash nor a responsible, so the row has no
    // approval link.
    EXPECT_EQ(Stored(*kind, {"HASH", "REGISTRO_RESPONSAVEL"}),
              std::vector<Json>({{{"HASH", nullptr}, {"REGISTRO_RESPONSAVEL", nullptr}}}))
        << kind->name;
    EXPECT_EQ(services_.Mails().size(), mails_before) << kind->name;
  }
}

TEST_F(LeaveRequests, ListsTheRequestsOfKnownWorkers) {
  for (const Kind* kind : {&kFerias, &kLicencaPremio}) {
    ASSERT_EQ(Post(*kind, body()).status, 201) << kind->name;
    // Adds a row for registration 999999, which has no worker in the fixture, and a reply on the
    // real request. The list must show only the request of the known worker, together with its
    // reply text.
    exec_payroll({"insert into " + std::string(kind->table) +
                      " (ID, EMPRESA, REGISTRO, SITUACAO, GOZOINI, GOZOFIM, TEXTO_RESPOSTA) values "
                      "('0000000000000001', '001', '999999', 0, '2024-04-01', '2024-04-10', 'x')",
                  "update " + std::string(kind->table) +
                      " set TEXTO_RESPOSTA = 'Aprovado' where REGISTRO = '000101'"});
    const Answer answer = app_.Get(kind->path);
    ASSERT_EQ(answer.status, 200) << kind->name << ": " << answer.body;
    const Json list = answer.json();
    ASSERT_EQ(list.size(), 1u) << kind->name << ": " << answer.body;
    EXPECT_THAT(keys_of(list[0]), ElementsAreArray(kListKeys)) << kind->name;
    EXPECT_EQ(list[0]["registro"], "000101");
    EXPECT_EQ(list[0]["texto_resposta"], "Aprovado");
    // A filter on a registration with no requests returns an empty array, not an error.
    const Answer filtered = app_.Get(std::string(kind->path) + "?fields=S.REGISTRO,eq,000103");
    EXPECT_EQ(filtered.json(), Json::array()) << kind->name << ": " << filtered.body;
  }
}

TEST_F(LeaveRequests, IdenticalVacationRequestsFiledAtOnceStoreOne) {
  constexpr int kRequests = 20;
  // One serialized body is shared by every concurrent post.
  const std::string request = body().dump();
  // CreatedAtOnce gets the created status and the duplicate-period error as the two answers the
  // concurrent posts are expected to give.
  const int created = CreatedAtOnce(
      kRequests, [&] { return app_.Post(kFerias.path, request); }, 201,
      one_error(kPeriodoCadastrado));
  // Exactly one row is stored, and only that one sends a mail.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(Stored(kFerias, {"ID"}).size(), 1u);
  EXPECT_EQ(services_.Mails().size(), 1u);
}

}  // namespace
}  // namespace qxb::testing
