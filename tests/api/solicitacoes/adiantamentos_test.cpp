// The two advances over the request routes: the 13th-salary advance with its limits and the
// salary advance, each with a fixed "today", over the payroll fixture of read_support.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/controllers/Controllers.Solicitacao.Adiantamento.Decimo.Terceiro.h"
#include "api/controllers/Controllers.Solicitacao.Adiantamento.Salario.h"
#include "api/services/Services.Solicitacao.Adiantamento.Decimo.Terceiro.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"
#include "tests/api/read_support/read_support.h"
#include "tests/api/solicitacoes/request_fixture.h"

namespace qxb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using web::Json;

// Base of the 13th-salary advance routes: POST files a request, GET lists them, and "/limites" is
// appended for the limits query.
constexpr const char* kDecimo = "/api/qxb/solicitacoes/adiantamentos/decimos/terceiros";
// Base of the salary advance routes: POST files a request and GET lists them.
constexpr const char* kSalario = "/api/qxb/solicitacoes/adiantamentos/salarios";

// Fixed time of day down to milliseconds, so a stored DATA_SOLICITACAO can be compared exactly, as
// "... 10:30:15.250".
rtl::DateTime filed_on(int year, int month, int d) { return {year, month, d, 10, 30, 15, 250}; }

// Replaces parameter 13, the request deadline day. The delete comes first so repeated calls, such
// as SetUp rerun in the table tests, never meet an existing ID 13; nullopt leaves the parameter
// absent altogether.
void set_deadline_day(const std::optional<std::string>& value) {
  exec_payroll({"delete from QXBWEBPARAMS where ID = 13"});
  if (value) {
    exec_payroll(
        {"insert into QXBWEBPARAMS (ID, KEYNAME, KEYVALUE) values (13, "
         "'DIA_LIMITE_SOLICITACAO_FERIAS', '" +
         *value + "')"});
  }
}

// Today is 10 June 2025, requests close on the 20th. Company 001 lets its workers take 50% of the
// 13th salary in advance, 002 sets no share.
//   001/000101 used 30 in 2025: approved 20 for July and the payroll's event 912 of 10; a pending
//     15 for August and a refused 30 for September do not count, nor do the approved 40 of 2024
//     and event 913. He has a pending salary advance for May.
//   001/000104 used 49.9 in 2025 in pieces that doubles would not add up exactly.
//   001/000102 is a political agent; 001/000103 has no history at all.
//   001/000103 has a salary advance the department already answered (status 1).
class Adiantamentos : public ::testing::Test {
 protected:
  // Both controllers share one ReadApp, and building it loads the fixture, so SetUp's statements
  // run on top of it.
  Adiantamentos()
      : app_({controllers::solicitacao_adiantamento_decimo_terceiro::Registry,
              controllers::solicitacao_adiantamento_salario::Registry}) {}

  // Written to be rerun inside one test: it deletes every request, every MOVIMENTO row and the
  // references from 50 up, then inserts them again, because the fixture is not reloaded a second
  // time within a test. Worked totals: 000101 in 2025 has A1's 20 plus event 912 of reference 50
  // at 10, making 30. In 2024 he has A4's 40 plus event 912 of reference 51 at 50, making 90.
  // 000104 in 2025 has 49.6 + 0.1 + 0.2 = 49.9.
  void SetUp() override {
    set_deadline_day("20");
    exec_payroll({
        "delete from QXBWEBSOLICITACAO13SALARIO",
        "delete from QXBWEBSOLICITACAOADIANTAMENTO",
        "delete from MOVIMENTO",
        "delete from REFERENCIA where CODIGO >= 50",
        "update EMPRESA set PERCADTO13SAL = 50 where CODIGO = '001'",
        "update EMPRESA set PERCADTO13SAL = null where CODIGO = '002'",
        "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, SITUACAO) values "
        "(50, '001', '2025', '03', '2', 1)",
        "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, SITUACAO) values "
        "(51, '001', '2024', '03', '2', 1)",
        "insert into MOVIMENTO (EMPRESA, REFERENCIA, REGISTRO, EVENTO, PORCENTAGEM) values "
        "('001', 50, '000101', '912', 10)",
        "insert into MOVIMENTO (EMPRESA, REFERENCIA, REGISTRO, EVENTO, PORCENTAGEM) values "
        "('001', 50, '000101', '913', 25)",
        "insert into MOVIMENTO (EMPRESA, REFERENCIA, REGISTRO, EVENTO, PORCENTAGEM) values "
        "('001', 51, '000101', '912', 50)",
        "insert into MOVIMENTO (EMPRESA, REFERENCIA, REGISTRO, EVENTO, PORCENTAGEM) values "
        "('001', 50, '000104', '912', 49.6)",
        Decimo("A1", "001", "000101", "20", "07", "2025", 1),
        Decimo("A2", "001", "000101", "15", "08", "2025", 0),
        Decimo("A3", "001", "000101", "30", "09", "2025", 2),
        Decimo("A4", "001", "000101", "40", "03", "2024", 1),
        Decimo("A5", "001", "000104", "0.1", "03", "2025", 1),
        Decimo("A6", "001", "000104", "0.2", "04", "2025", 1),
        Salario("S1", "001", "000101", "05", "2025", 0),
        Salario("S2", "001", "000103", "04", "2025", 1),
    });
  }

  // Builds one fixture request; the percentage goes in unquoted, as a number, and the
  // two-character protocol keeps the row out of NewDecimos.
  static std::string Decimo(const char* protocolo, const char* entidade, const char* registro,
                            const char* porcentagem, const char* mes, const char* ano,
                            int situacao) {
    return std::string(
               "insert into QXBWEBSOLICITACAO13SALARIO (PROTOCOLO, ENTIDADE, REGISTRO, "
               "PORCENTAGEM, PAGAMENTO_MES, PAGAMENTO_ANO, DATA_SOLICITACAO, SITUACAO) "
               "values ('") +
           protocolo + "', '" + entidade + "', '" + registro + "', " + porcentagem + ", '" + mes +
           "', '" + ano + "', '2025-01-02 08:00:00', " + std::to_string(situacao) + ")";
  }

  // Same as Decimo for the salary table, which has no percentage; every fixture request carries
  // the same earlier filing time.
  static std::string Salario(const char* protocolo, const char* entidade, const char* registro,
                             const char* mes, const char* ano, int situacao) {
    return std::string(
               "insert into QXBWEBSOLICITACAOADIANTAMENTO (PROTOCOLO, ENTIDADE, REGISTRO, "
               "PAGAMENTO_MES, PAGAMENTO_ANO, DATA_SOLICITACAO, SITUACAO) values ('") +
           protocolo + "', '" + entidade + "', '" + registro + "', '" + mes + "', '" + ano +
           "', '2025-01-02 08:00:00', " + std::to_string(situacao) + ")";
  }

  // The requests this test filed, apart from the fixture's.
  static std::vector<Json> NewDecimos() {
    // Tells requests apart by protocol length: the fixture's are two characters, such as "A1",
    // while those the service stores are expected as 16 hex digits.
    return rows_of(
        "select PROTOCOLO, ENTIDADE, REGISTRO, PORCENTAGEM, PAGAMENTO_MES, PAGAMENTO_ANO, "
        "DATA_SOLICITACAO, SITUACAO, RESPOSTA_RH from QXBWEBSOLICITACAO13SALARIO "
        "where char_length(trim(PROTOCOLO)) > 2");
  }
  // Same filter for salary requests; REPOSTA_RH is the column as the table spells it, matching the
  // "reposta_rh" member the list route returns.
  static std::vector<Json> NewSalarios() {
    return rows_of(
        "select PROTOCOLO, ENTIDADE, REGISTRO, PAGAMENTO_MES, PAGAMENTO_ANO, DATA_SOLICITACAO, "
        "SITUACAO, REPOSTA_RH, TIMESTAMP_RESPOSTA, VALOR_ADIANTAMENTO "
        "from QXBWEBSOLICITACAOADIANTAMENTO where char_length(trim(PROTOCOLO)) > 2");
  }

  // Declared before app_, so the fixed now is in force from construction through the whole test; a
  // case that needs another day opens a second ScopedFixedNow inside its own loop iteration.
  rtl::ScopedFixedNow today_{filed_on(2025, 6, 10)};
  ReadApp app_;
};

// Builds a body in which "absent" drops a member: the month or year when passed as that string,
// the percentage only when it is a string equal to "absent", and the company when empty.
// decimo("000102", "absent", "7") sends entidade "001", registro, pagamento_mes "7" and
// pagamento_ano "2025". Null, "" and " " are sent as given, so each blank form is tried.
Json decimo(const std::string& registro, const Json& porcentagem, const std::string& mes,
            const std::string& ano = "2025", const std::string& entidade = "001") {
  Json body = Json::object();
  if (!entidade.empty()) body["entidade"] = entidade;
  body["registro"] = registro;
  if (!porcentagem.is_string() || porcentagem != "absent") body["porcentagem"] = porcentagem;
  if (mes != "absent") body["pagamento_mes"] = mes;
  if (ano != "absent") body["pagamento_ano"] = ano;
  return body;
}

// Members a client adds beyond the five are ignored. The answer echoes only entidade, registro,
// porcentagem and the payment month and year. The stored row gets a generated protocol, the fixed
// now, situation 0 and no HR answer.
TEST_F(Adiantamentos, DecimoStoresThePendingRequestAndAnswersItsFiveMembers) {
  Json body = decimo("000101", 20, "10");
  body["protocolo"] = "DO CLIENTE";
  body["situacao"] = 1;
  body["data_solicitacao"] = "2020-01-01T00:00:00.000Z";
  body["resposta_rh"] = "aprovado";
  const Answer answer = app_.Post(kDecimo, body.dump());
  // ASSERT, so the row checks below never run after a refusal.
  ASSERT_EQ(answer.status, 201) << answer.body;
  EXPECT_EQ(answer.body,
            R"({"entidade":"001","registro":"000101","porcentagem":20,"pagamento_mes":"10",)"
            R"("pagamento_ano":"2025"})");

  const std::vector<Json> rows = NewDecimos();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0]["PROTOCOLO"].get<std::string>(), MatchesRegex("[0-9A-F]{16}"));
  EXPECT_EQ(rows[0]["ENTIDADE"], "001");
  EXPECT_EQ(rows[0]["REGISTRO"], "000101");
  // rows_of gives each column as a string or null, hence "20" and "0" rather than numbers.
  EXPECT_EQ(rows[0]["PORCENTAGEM"], "20");
  EXPECT_EQ(rows[0]["PAGAMENTO_MES"], "10");
  EXPECT_EQ(rows[0]["PAGAMENTO_ANO"], "2025");
  EXPECT_EQ(rows[0]["DATA_SOLICITACAO"], "2025-06-10 10:30:15.250");
  EXPECT_EQ(rows[0]["SITUACAO"], "0");
  EXPECT_TRUE(rows[0]["RESPOSTA_RH"].is_null());
}

// Each case expects only the first rule broken, which pins the order of checks. "without the
// month" sends percentage 0 yet gets the month message, and "without the year" gets the year
// message. The percentage cases use a political agent and still get the percentage message. The
// agent asking 60 for month 13 gets the agent message before the share or the month is judged.
TEST_F(Adiantamentos, DecimoRefusesWithTheFirstBrokenRuleOnly) {
  struct Case {
    const char* name;
    Json body;
    std::string message;  // "" for a request that is stored
    std::optional<rtl::DateTime> today = std::nullopt;
  };
  const std::string mes = "Informe o mês de pagamento!";
  const std::string ano = "Informe o ano de pagamento!";
  const std::string porcentagem = "Informe uma porcentagem maior que zero!";
  const std::string agente = "Agentes políticos não beneficiam se de 13º salário.";
  const std::string limite = "O valor solicitado supera o limite permitido.";
  // Expected for months 11, 12 and 13 alike.
  const std::string novembro =
      "Os meses de novembro e dezembro não podem ser utilizados para pagamento!";
  // The month is compared alone before the year. With today in month 6, month 3 of next year is
  // refused here, while month 8 of next year passes this check and is refused as not the current
  // year.
  const std::string futuro = "O mês de pagamento deve ser no futuro!";
  const std::string atual = "O ano do pagamento deve ser o ano atual!";
  // Matched by month value, not text: month "7" finds A1, stored as "07". A3, with situation 2,
  // does not block month 9, and 000101's months do not block 000103.
  const std::string existe = "Existe uma solicitação aprovada ou pendente neste mês de pagamento!";
  // Share arithmetic at four decimals. 30 used plus 20 reaches the 50 share exactly and is stored,
  // while 20.0001 makes 50.0001 and is refused. 0.00001 is 0 at four decimals, so it counts as no
  // percentage. 000104's 49.9 plus 0.1 is expected to land exactly on 50 and be stored.
  const std::vector<Case> cases = {
      {"used 30 plus 20 equals the share", decimo("000101", 20, "10"), ""},
      {"without the month", decimo("000101", 0, "absent", "absent"), mes},
      {"a blank month", decimo("000101", 0, "  ", "absent"), mes},
      {"without the year", decimo("000101", 0, "7", "absent"), ano},
      {"a blank year", decimo("000101", 0, "7", " "), ano},
      {"without the percentage", decimo("000102", "absent", "7"), porcentagem},
      {"a null percentage", decimo("000102", nullptr, "7"), porcentagem},
      {"an empty percentage", decimo("000102", "", "7"), porcentagem},
      {"a blank percentage", decimo("000102", " ", "7"), porcentagem},
      {"percentage 0", decimo("000102", 0, "7"), porcentagem},
      {"a negative percentage", decimo("000102", -5, "7"), porcentagem},
      {"below the fourth decimal is 0", decimo("000102", 0.00001, "7"), porcentagem},
      {"a political agent, before the share", decimo("000102", 60, "13"), agente},
      {"20.0001 on top of 30", decimo("000101", 20.0001, "10"), limite},
      {"a percentage beyond any fixed-point number", decimo("000101", 1e300, "10"), limite},
      {"a company without a share", decimo("000201", 1, "8", "2025", "002"), limite},
      {"no company: no share", decimo("000103", 1, "8", "2025", ""), limite},
      {"49.9 in pieces plus 0.1 is exactly the share", decimo("000104", 0.1, "8"), ""},
      {"49.9 in pieces plus 0.1001", decimo("000104", 0.1001, "8"), limite},
      {"November", decimo("000103", 5, "11"), novembro},
      {"December", decimo("000103", 5, "12"), novembro},
      {"month 13", decimo("000103", 5, "13"), novembro},
      {"the current month", decimo("000103", 5, "6"), futuro},
      {"a past month", decimo("000103", 5, "03"), futuro},
      {"month 0", decimo("000103", 5, "0"), futuro},
      {"March of next year", decimo("000103", 5, "3", "2026"), futuro},
      {"August of next year", decimo("000103", 5, "8", "2026"), atual},
      {"last year", decimo("000103", 5, "8", "2024"), atual},
      {"an approved request in the month, stored as 07", decimo("000101", 5, "7"), existe},
      {"a pending request in the month", decimo("000101", 5, "08"), existe},
      {"a request of another status", decimo("000101", 5, "9"), ""},
      {"another worker's month", decimo("000103", 5, "7"), ""},
      {"October is refused from October on", decimo("000103", 5, "10"), futuro,
       filed_on(2025, 10, 1)},
      {"the deadline never refuses a month after today", decimo("000103", 5, "7"), "",
       filed_on(2025, 6, 30)},
  };
  // A case may leave a stored request behind, so each iteration starts with SetUp again; the
  // fixture itself is not reloaded within the test.
  for (const Case& c : cases) {
    SetUp();
    // Declared inside the loop, so a case's own today ends with its iteration and the next case
    // falls back to today_.
    std::optional<rtl::ScopedFixedNow> today;
    if (c.today) today.emplace(*c.today);
    const Answer answer = app_.Post(kDecimo, c.body.dump());
    if (c.message.empty()) {
      EXPECT_EQ(answer.status, 201) << c.name << ": " << answer.body;
      EXPECT_EQ(NewDecimos().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(answer.status, 400) << c.name;
      EXPECT_EQ(answer.json(), one_error(c.message)) << c.name << ": " << answer.body;
      EXPECT_TRUE(NewDecimos().empty()) << c.name;
    }
  }
}

// A month or year that is not a number ends with 500 and a bare {"error": ...} object instead of
// the 400 rule message, and nothing is stored; "20x5" shows that the whole text must parse.
TEST_F(Adiantamentos, DecimoMonthOrYearThatIsNoNumberEndsWithTheErrorObject) {
  struct Case {
    Json body;
    std::string error;
  };
  for (const Case& c :
       {Case{decimo("000103", 5, "ab"), "'ab' is not a valid integer value"},
        Case{decimo("000103", 5, "8", "20x5"), "'20x5' is not a valid integer value"}}) {
    const Answer answer = app_.Post(kDecimo, c.body.dump());
    EXPECT_EQ(answer.status, 500) << c.body;
    EXPECT_EQ(answer.json(), Json({{"error", c.error}})) << answer.body;
  }
  EXPECT_TRUE(NewDecimos().empty());
}

// The limits route reads empresa, registro and ano from the query. Totals follow SetUp's worked
// numbers, and a company with a null share answers 0.0. Empty values are accepted and find
// nothing. A missing key answers 500 naming it, the company first when no key is given.
TEST_F(Adiantamentos, LimitsAnswerTheShareAndWhatTheWorkerUsedInTheYear) {
  struct Case {
    const char* name;
    std::string query;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"approved requests and event 912 of the year", "empresa=001&registro=000101&ano=2025", 200,
       R"({"limiteEmpresa":50.0,"totalFuncionario":30.0})"},
      {"another year", "empresa=001&registro=000101&ano=2024", 200,
       R"({"limiteEmpresa":50.0,"totalFuncionario":90.0})"},
      {"pieces added exactly", "empresa=001&registro=000104&ano=2025", 200,
       R"({"limiteEmpresa":50.0,"totalFuncionario":49.9})"},
      {"a worker without history", "empresa=001&registro=000103&ano=2025", 200,
       R"({"limiteEmpresa":50.0,"totalFuncionario":0.0})"},
      {"a company without a share", "empresa=002&registro=000201&ano=2025", 200,
       R"({"limiteEmpresa":0.0,"totalFuncionario":0.0})"},
      {"empty values count as given", "empresa=&registro=&ano=", 200,
       R"({"limiteEmpresa":0.0,"totalFuncionario":0.0})"},
      {"no keys", "", 500, R"({"error":"Informe a empresa do funcion\u00e1rio"})"},
      {"without registro", "empresa=001&ano=2025", 500,
       R"({"error":"Informe o registro do funcion\u00e1rio"})"},
      {"without ano", "empresa=001&registro=000101", 500, R"({"error":"Informe o ano base"})"},
  };
  for (const Case& c : cases) {
    // With an empty query the target ends in "?", which request_for turns into an empty query
    // string, the same as having no '?' at all.
    const Answer answer = app_.Get(std::string(kDecimo) + "/limites?" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
  }
}

// Limits are printed from a value and a scale of 4 decimals: {500000, 4} is 50.0000 and prints
// "50.0". Trailing zeros go but one decimal stays, while {200001, 4} keeps all four.
TEST(LimitsNumbers, AreWrittenWithAtLeastOneDecimal) {
  EXPECT_EQ(format_percentage({500000, 4}), "50.0");
  EXPECT_EQ(format_percentage({125000, 4}), "12.5");
  EXPECT_EQ(format_percentage({0, 4}), "0.0");
  EXPECT_EQ(format_percentage({200001, 4}), "20.0001");
}

// The salary route answers 204 with an empty body. Protocol, situation, advance value, HR answer
// and its timestamp sent by the client are all ignored in the stored row.
TEST_F(Adiantamentos, SalarioStoresThePendingRequestAndAnswersNoContent) {
  const Json body = {{"entidade", "001"},
                     {"registro", "000103"},
                     {"pagamento_mes", "06"},
                     {"pagamento_ano", "2025"},
                     {"protocolo", "DO CLIENTE"},
                     {"situacao", 1},
                     {"valor_adiantamento", 900},
                     {"reposta_rh", "pago"},
                     {"timestamp_resposta", "2025-06-01T00:00:00.000Z"}};
  const Answer answer = app_.Post(kSalario, body.dump());
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");

  const std::vector<Json> rows = NewSalarios();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0]["PROTOCOLO"].get<std::string>(), MatchesRegex("[0-9A-F]{16}"));
  EXPECT_EQ(rows[0]["ENTIDADE"], "001");
  EXPECT_EQ(rows[0]["REGISTRO"], "000103");
  EXPECT_EQ(rows[0]["PAGAMENTO_MES"], "06");
  EXPECT_EQ(rows[0]["PAGAMENTO_ANO"], "2025");
  EXPECT_EQ(rows[0]["DATA_SOLICITACAO"], "2025-06-10 10:30:15.250");
  EXPECT_EQ(rows[0]["SITUACAO"], "0");
  EXPECT_TRUE(rows[0]["REPOSTA_RH"].is_null());
  EXPECT_TRUE(rows[0]["TIMESTAMP_RESPOSTA"].is_null());
  EXPECT_TRUE(rows[0]["VALOR_ADIANTAMENTO"].is_null());
}

// Unlike decimo, always sends entidade; "absent" drops the month or year.
Json salario(const std::string& registro, const std::string& mes, const std::string& ano,
             const std::string& entidade = "001") {
  Json body = {{"entidade", entidade}, {"registro", registro}};
  if (mes != "absent") body["pagamento_mes"] = mes;
  if (ano != "absent") body["pagamento_ano"] = ano;
  return body;
}

// Each case expects only the first rule broken. 000101's pending S1 is reported before the month
// range, so his month 13 gets that message. The pending check follows the company code, since the
// same registro under 002 is stored. 000103's S2, in situation 1, blocks nothing. With the
// deadline at 20, day 20 still accepts the current month, and day 21 refuses it but accepts the
// next one.
TEST_F(Adiantamentos, SalarioRefusesWithTheFirstBrokenRuleOnly) {
  struct Case {
    const char* name;
    Json body;
    std::string message;  // "" for a request that is stored
    std::optional<rtl::DateTime> today = std::nullopt;
  };
  const std::string pendente =
      "Não é possível solicitar um novo adiantamento enquanto existir uma solicitação pendente "
      "para este contrato!";
  const std::string mes = "O mês informado é inválido!";
  // Year 999 and "0999" are both refused, so the check is not only on the text's length.
  const std::string ano = "O ano informado é inválido!";
  // January of next year is accepted, so here year and month are compared together, unlike the
  // 13th-salary route.
  const std::string passado =
      "O mês e ano solicitado para pagamento é menor que o mês e ano atual!";
  // Names the month and the deadline day written by set_deadline_day("20").
  const std::string encerrado = "Solicitações para o mês de junho foram encerradas dia 20";
  const std::vector<Case> cases = {
      {"the current month", salario("000103", "6", "2025"), ""},
      {"without the month", salario("000101", "absent", "absent"), "Informe o mês do pagamento!"},
      {"a blank month", salario("000101", " ", "2025"), "Informe o mês do pagamento!"},
      {"without the year", salario("000101", "13", "absent"), "Informe o ano do pagamento!"},
      {"a pending request, before the range checks", salario("000101", "13", "2025"), pendente},
      {"the same worker under another company code", salario("000101", "7", "2025", "002"), ""},
      {"month 13", salario("000103", "13", "2025"), mes},
      {"month 0", salario("000103", "0", "2025"), mes},
      {"year 999", salario("000103", "7", "999"), ano},
      {"year 0999", salario("000103", "7", "0999"), ano},
      {"a past month", salario("000103", "5", "2025"), passado},
      {"December of last year", salario("000103", "12", "2024"), passado},
      {"January of next year", salario("000103", "1", "2026"), ""},
      {"the deadline day", salario("000103", "6", "2025"), "", filed_on(2025, 6, 20)},
      {"the day after the deadline", salario("000103", "6", "2025"), encerrado,
       filed_on(2025, 6, 21)},
      {"next month after the deadline", salario("000103", "7", "2025"), "", filed_on(2025, 6, 21)},
  };
  for (const Case& c : cases) {
    SetUp();
    std::optional<rtl::ScopedFixedNow> today;
    if (c.today) today.emplace(*c.today);
    const Answer answer = app_.Post(kSalario, c.body.dump());
    if (c.message.empty()) {
      EXPECT_EQ(answer.status, 204) << c.name << ": " << answer.body;
      EXPECT_EQ(NewSalarios().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(answer.status, 400) << c.name;
      EXPECT_EQ(answer.json(), one_error(c.message)) << c.name << ": " << answer.body;
      EXPECT_TRUE(NewSalarios().empty()) << c.name;
    }
  }
}

// Removing parameter 13 lifts the deadline: on day 30 the current month is still accepted.
TEST_F(Adiantamentos, SalarioWithoutADeadlineDayAcceptsTheCurrentMonthOnAnyDay) {
  set_deadline_day(std::nullopt);
  const rtl::ScopedFixedNow late{filed_on(2025, 6, 30)};
  const Answer answer = app_.Post(kSalario, salario("000103", "6", "2025").dump());
  EXPECT_EQ(answer.status, 204) << answer.body;
  EXPECT_EQ(NewSalarios().size(), 1u);
}

// Same 500 form as for the 13th salary; "abcd" as a year fails the number parse before any range
// check.
TEST_F(Adiantamentos, SalarioMonthOrYearThatIsNoNumberEndsWithTheErrorObject) {
  struct Case {
    Json body;
    std::string error;
  };
  for (const Case& c :
       {Case{salario("000103", "ab", "2025"), "'ab' is not a valid integer value"},
        Case{salario("000103", "7", "abcd"), "'abcd' is not a valid integer value"}}) {
    const Answer answer = app_.Post(kSalario, c.body.dump());
    EXPECT_EQ(answer.status, 500) << c.body;
    EXPECT_EQ(answer.json(), Json({{"error", c.error}})) << answer.body;
  }
  EXPECT_TRUE(NewSalarios().empty());
}

// Requests under company 009, which has no workers in the fixture, are left out of both lists. Six
// of seven 13th-salary requests (A1 to A6) and two of three salary requests (S1, S2) come back.
// keys_of pins the members and their order.
TEST_F(Adiantamentos, ListsAnswerTheRequestsOfExistingWorkersWithEveryColumn) {
  exec_payroll({Salario("S3", "009", "000101", "05", "2025", 0),
                Decimo("A7", "009", "000101", "5", "05", "2025", 0)});
  const Answer decimos = app_.Get(kDecimo);
  ASSERT_EQ(decimos.status, 200) << decimos.body;
  ASSERT_EQ(decimos.json().size(), 6u) << decimos.body;
  EXPECT_THAT(keys_of(decimos.json()[0]),
              ElementsAre("protocolo", "entidade", "registro", "porcentagem", "pagamento_mes",
                          "pagamento_ano", "data_solicitacao", "situacao", "resposta_rh"));

  const Answer salarios = app_.Get(kSalario);
  ASSERT_EQ(salarios.status, 200) << salarios.body;
  ASSERT_EQ(salarios.json().size(), 2u) << salarios.body;
  EXPECT_THAT(keys_of(salarios.json()[0]),
              ElementsAre("protocolo", "entidade", "registro", "pagamento_mes", "pagamento_ano",
                          "data_solicitacao", "situacao", "reposta_rh", "timestamp_resposta",
                          "valor_adiantamento"));
}

// Each answer is the one stored request or the rule that the stored one now breaks.
TEST_F(Adiantamentos, IdenticalRequestsFiledAtOnceStoreOne) {
  struct Case {
    const char* path;
    Json body;
    int created;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {kDecimo, decimo("000103", 5, "8"), 201,
       "Existe uma solicitação aprovada ou pendente neste mês de pagamento!"},
      {kSalario, salario("000103", "7", "2025"), 204,
       "Não é possível solicitar um novo adiantamento enquanto existir uma solicitação pendente "
       "para este contrato!"},
  };
  // Twelve posts per route. The body is serialized once, outside the lambda, and the concurrent
  // calls only read it.
  constexpr int kRequests = 12;
  for (const Case& c : cases) {
    const std::string body = c.body.dump();
    const int created = CreatedAtOnce(
        kRequests, [&] { return app_.Post(c.path, body); }, c.created, one_error(c.refused),
        std::string(c.path) + ": ");
    EXPECT_EQ(created, 1) << c.path;
  }
  // SetUp is not rerun between the two cases, but they write different tables, so each ends with
  // exactly one new row.
  EXPECT_EQ(NewDecimos().size(), 1u);
  EXPECT_EQ(NewSalarios().size(), 1u);
}

}  // namespace
}  // namespace qxb::testing
