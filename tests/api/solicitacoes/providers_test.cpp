// The providers of the request road: the monthly deadline, the approval hash, the SMTP password,
// the e-mail templates and the product log, over the payroll fixture of read_support.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/providers/Providers.Log.h"
#include "api/providers/Providers.Notification.h"
#include "api/providers/Providers.Solicitacoes.h"
#include "api/providers/Providers.Templates.h"
#include "api/providers/Providers.Types.Meses.h"
#include "api/providers/Providers.Web.Params.h"
#include "api/providers/embedded_resources.h"
#include "framework/params/param_values.h"
#include "framework/utils/digest.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/rtl/date_time.h"
#include "tests/api/read_support/read_support.h"
#include "tests/api/solicitacoes/request_fixture.h"
#include "tests/framework/remote/setup_file.h"

namespace qxb::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The time is fixed at 9:30 in the morning, so only the date decides each case.
rtl::DateTime morning_of(int year, int month, int d) { return {year, month, d, 9, 30, 0, 0}; }

// Row 13 as given; nullopt removes it.
void set_limit(const std::optional<std::string>& limit) {
  // Row 13 is deleted first, so nullopt leaves no row and a given value replaces any previous one.
  exec_payroll({"delete from QXBWEBPARAMS where ID = 13"});
  if (limit) {
    exec_payroll(
        {"insert into QXBWEBPARAMS (ID, KEYNAME, KEYVALUE) values (13, "
         "'DIA_LIMITE_SOLICITACAO_FERIAS', '" +
         *limit + "')"});
  }
}

// The message of a deadline check, "" when it passed.
std::string deadline(const std::string& month, const std::string& year) {
  // Each call builds a fresh pooled connection and parameter set, so it reads the row 13 written
  // just before.
  db::Connection connection("QXB_Pooled");
  TWebParams params(connection);
  const auto response = TSolicitacoes(params).ValidaDataLimite(month, year);
  // An empty response means the month is still open.
  if (response->IsEmpty()) return "";
  // A refusal must carry exactly one message, and its error text is returned.
  EXPECT_EQ(response->Messages()->size(), 1u);
  return (*response->Messages())[0].at("error").get<std::string>();
}

struct DeadlineCase {
  const char* name;
  std::optional<std::string> limit;
  rtl::DateTime today;
  std::string month;
  std::string year;
  std::string message;
};

TEST(Deadline, AcceptsUpToTheLimitDayOfTheMonthAndNamesTheMonthWhenClosed) {
  ensure_payroll_database();
  const std::string july = "Solicitações para o mês de julho foram encerradas dia 20";
  // The limit is clamped to the month's length. A limit of 31 in a leap February means the 29th,
  // so 1 March refuses; in a common February it means the 28th, which is still open. A limit of 0,
  // or no row 13, turns the deadline off. A blank month or year means the current month, and month
  // text is trimmed of blanks.
  const std::vector<DeadlineCase> cases = {
      {"limit 0 is no deadline", "0", morning_of(2025, 7, 31), "7", "2025", ""},
      {"no row 13 is no deadline", std::nullopt, morning_of(2025, 7, 31), "1", "2020", ""},
      {"the limit day itself", "20", morning_of(2025, 7, 20), "7", "2025", ""},
      {"the day after the limit", "20", morning_of(2025, 7, 21), "7", "2025", july},
      {"March is written with its cedilla", "20", morning_of(2025, 3, 21), "3", "2025",
       "Solicitações para o mês de março foram encerradas dia 20"},
      {"limit 31 in a leap February", "31", morning_of(2024, 3, 1), "2", "2024",
       "Solicitações para o mês de fevereiro foram encerradas dia 29"},
      {"limit 31 on the last day of February", "31", morning_of(2025, 2, 28), "2", "2025", ""},
      {"month 13", "20", morning_of(2025, 7, 1), "13", "2025", "Informe um mês de 1 a 12!"},
      {"month 0", "20", morning_of(2025, 7, 1), "0", "2025", "Informe um mês de 1 a 12!"},
      {"blank month: the current one", "20", morning_of(2025, 7, 21), " ", "2024", july},
      {"blank year: the current month", "20", morning_of(2025, 7, 21), "3", "", july},
      {"a future month of this year", "20", morning_of(2025, 7, 21), "8", "2025", ""},
      {"a month of next year", "20", morning_of(2025, 12, 31), "1", "2026", ""},
      {"a later month of a past year", "20", morning_of(2025, 1, 2), "12", "2024",
       "Solicitações para o mês de dezembro foram encerradas dia 20"},
      {"month text with blanks", "20", morning_of(2025, 7, 21), " 08 ", "2025", ""},
  };
  for (const DeadlineCase& c : cases) {
    // The limit row is written before the clock is fixed, and the clock guard ends with each
    // iteration.
    set_limit(c.limit);
    rtl::ScopedFixedNow today(c.today);
    EXPECT_EQ(deadline(c.month, c.year), c.message) << c.name;
  }
}

TEST(Deadline, TextsThatAreNoNumberOrNoDateRaiseConversionErrors) {
  ensure_payroll_database();
  set_limit("20");
  rtl::ScopedFixedNow today(morning_of(2025, 7, 1));
  // A non-numeric month or year, year 0 and a negative limit all raise EConvertError.
  EXPECT_THROW(deadline("julho", "2025"), EConvertError);
  EXPECT_THROW(deadline("7", "dois mil"), EConvertError);
  EXPECT_THROW(deadline("7", "0"), EConvertError);
  set_limit("-1");
  EXPECT_THROW(deadline("7", "2025"), EConvertError);
  set_limit("vinte");
  // A limit that is not a number raises std::invalid_argument instead.
  EXPECT_THROW(deadline("7", "2025"), std::invalid_argument);
  // Row 13 is removed so the tests that follow see no deadline.
  set_limit(std::nullopt);
}

TEST(Deadline, DateFormTakesTheMonthAndYearOfTheDate) {
  ensure_payroll_database();
  set_limit("10");
  rtl::ScopedFixedNow today(morning_of(2025, 7, 15));
  db::Connection connection("QXB_Pooled");
  TWebParams params(connection);
  TSolicitacoes solicitacoes(params);
  // The date overload uses only the month and year of the date: July is closed on the 15th with
  // limit 10, while August is still open.
  EXPECT_THAT(solicitacoes.ValidaDataLimite(db::Date{2025, 7, 31})->ToString(),
              HasSubstr("julho foram encerradas dia 10"));
  EXPECT_TRUE(solicitacoes.ValidaDataLimite(db::Date{2025, 8, 1})->IsEmpty());
  set_limit(std::nullopt);
}

TEST(MonthNames, DisplayNamesInOrder) {
  EXPECT_EQ(TMesesHelper::ToString(TMeses::Janeiro), "Janeiro");
  // Display names start with a capital letter and keep the cedilla.
  EXPECT_EQ(TMesesHelper::ToString(TMeses::Marco), "Março");
  EXPECT_EQ(TMesesHelper::ToString(TMeses::Dezembro), "Dezembro");
}

TEST(ApprovalHash, Md5OfIdRegistrationAndDayInUpperCaseHexadecimal) {
  EXPECT_EQ(md5_hex(""), "D41D8CD98F00B204E9800998ECF8427E");  // RFC 1321's first vector
  EXPECT_EQ(TNotification::GerarHash("ABCDEF0123456789", "000101", {2025, 7, 21}),
            "3CBB95CBA5E05F239E63372FC55C02A8");
  // The day is part of the hash input, so moving it by one day changes the result.
  EXPECT_NE(TNotification::GerarHash("ABCDEF0123456789", "000101", {2025, 7, 22}),
            TNotification::GerarHash("ABCDEF0123456789", "000101", {2025, 7, 21}));
}

class SettingsFile : public ::testing::Test {
 protected:
  // The settings file is removed after every test, so a failing test cannot leave it behind for
  // the next one.
  void TearDown() override { remove_setup(); }
};

TEST_F(SettingsFile, PasswordIsReversedAndCombinedWithTheConfiguredConstant) {
  write_setup(R"({"chaveSenhaEmail": 90})");
  EXPECT_EQ(TNotification::UnscramblePassword("5>?(=?)"), "segredo");
  // An empty password stays empty.
  EXPECT_EQ(TNotification::UnscramblePassword(""), "");
  // Characters, not bytes: "é" (U+00E9) combined with 90 is U+00B3.
  EXPECT_EQ(TNotification::UnscramblePassword("\xC2\xB3"), "\xC3\xA9");
  remove_setup();
  EXPECT_EQ(TNotification::UnscramblePassword("cba"), "abc");  // no setting: constant 0
}

TEST_F(SettingsFile, BadConstantNamesTheKeyButNeverItsValue) {
  // A constant that is out of range, negative, quoted as text or fractional is refused.
  for (const std::string value : {"300", "-1", "\"90\"", "9.5"}) {
    write_setup(R"({"chaveSenhaEmail": )" + value + "}");
    try {
      TNotification::UnscramblePassword("x");
      // Reaching this line means no exception was raised.
      ADD_FAILURE() << value;
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("chaveSenhaEmail")) << value;
      // The error must name the key but never echo the configured value.
      EXPECT_THAT(error.what(), Not(HasSubstr(value))) << value;
    }
  }
}

struct TemplatePlaceholders {
  const char* resource;
  std::vector<std::string> placeholders;
};

TEST(Templates, BothTemplatesCarryEveryPlaceholderOfTheirKind) {
  const std::vector<std::string> common = {"[{linkLogo}]",   "[{linkAprovar}]", "[{linkRejeitar}]",
                                           "[{prefeitura}]", "[{cnpj}]",        "[{endereco}]",
                                           "[{titulo}]"};
  const std::vector<TemplatePlaceholders> cases = {
      {TTemplates::kSolicitacoes,
       {"[{acao}]", "[{trabalhador}]", "[{gozoInicial}]", "[{gozoFinal}]", "[{mesPagamento}]",
        "[{diasAbono}]", "[{observacao}]"}},
      {TTemplates::kSolicitacoesSimples, {"[{mensagem}]", "[{motivo}]"}},
  };
  // Each resource must contain the common placeholders plus those of its own kind.
  for (const TemplatePlaceholders& c : cases) {
    const auto bytes = find_embedded_resource(c.resource);
    ASSERT_TRUE(bytes) << c.resource;
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), c.placeholders.begin(), c.placeholders.end());
    for (const std::string& placeholder : expected) {
      EXPECT_THAT(std::string(*bytes), HasSubstr(placeholder)) << c.resource;
    }
  }
}

TEST_F(SettingsFile, TemplatesFillLinksLogoAndTheCompanyRow) {
  ensure_payroll_database();
  // urlBaseExterna is the base of the logo path in the filled template.
  write_setup(R"({"urlBaseExterna": "https://portal.vila.test"})");
  db::Connection connection("QXB_Pooled");
  const std::string link = "http://x/a?hash=H&acao=:acao";
  // The link's ":acao" is replaced by sim in one copy and nao in the other, and the company row of
  // 001 fills the header.
  const std::string full = TTemplates(connection, "001").Solicitacoes(link);
  EXPECT_THAT(full, HasSubstr("https://portal.vila.test/fluxo/img/logo.png"));
  EXPECT_THAT(full, HasSubstr("http://x/a?hash=H&acao=sim"));
  EXPECT_THAT(full, HasSubstr("http://x/a?hash=H&acao=nao"));
  EXPECT_THAT(full, HasSubstr("Prefeitura de Vila Serena"));
  EXPECT_THAT(full, HasSubstr("12345678000190"));
  EXPECT_THAT(full, HasSubstr("Praça Central, 100 - , Vila Serena - SP, 01000000"));
  EXPECT_THAT(full, Not(HasSubstr("[{linkAprovar}]")));
  EXPECT_THAT(full, Not(HasSubstr(":acao")));

  // For an unknown company, the company fields are filled with empty text, leaving only
  // separators, while the kind's own placeholders stay for the request service to fill.
  const std::string missing = TTemplates(connection, "999").SolicitacoesSimples(link);
  EXPECT_THAT(missing, HasSubstr(",  - ,  - , "));
  EXPECT_THAT(missing, Not(HasSubstr("[{prefeitura}]")));
  EXPECT_THAT(missing, HasSubstr("[{mensagem}]"));  // left for the request service

  try {
    TTemplates(connection, "001").Preencher("template_inexistente", link);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    // A missing resource raises an error whose exact text names the resource.
    EXPECT_STREQ(error.what(), "Resource template_inexistente not found");
  }
}

TEST(Templates, ObservationBlankGetsTheDefaultTextAndMarkupIsEscaped) {
  // Text that is empty or only whitespace gets the default; any other text keeps its accents, with
  // &, <, > and double quotes turned into entities.
  EXPECT_EQ(TTemplates::FormatarObservacao(""), "Nenhum motivo específicado");
  EXPECT_EQ(TTemplates::FormatarObservacao(" \t "), "Nenhum motivo específicado");
  EXPECT_EQ(TTemplates::FormatarObservacao("Consulta às 9h"), "Consulta às 9h");
  EXPECT_EQ(TTemplates::FormatarObservacao("<a href=\"x\">R&D</a>"),
            "&lt;a href=&quot;x&quot;&gt;R&amp;D&lt;/a&gt;");
}

TEST(ProductLog, RowSharesAnOpenTransactionAndNamesTheProductUser) {
  exec_payroll({"delete from QXBLOG", "delete from USUARIOS"});
  db::Connection connection("QXB_Pooled");
  // Saved while no USUARIOS row exists.
  TLog(connection).SaveLog(TLogAction::Erro, "sem usuário");
  exec_payroll({"insert into USUARIOS (CODIGO, LOGIN) values (7, 'Qxb')"});
  {
    db::Transaction transaction(connection);
    // This row is written inside a transaction that is never committed, so it vanishes with the
    // rollback; SaveLog therefore writes on the caller's connection and transaction.
    TLog(connection).SaveLog(TLogAction::Erro, "desfeito com a transação");
  }
  {
    db::Transaction transaction(connection);
    TLog(connection).SaveLog(TLogAction::Mensagem, "gravado com a transação");
    transaction.Commit();
  }
  // Only the row saved outside any transaction and the committed row remain; the committed one was
  // saved after the user with code 7 existed, and its expected text carries that code.
  EXPECT_THAT(log_texts(),
              ::testing::ElementsAre("6|0|sem usuário", "7|7|gravado com a transação"));
  exec_payroll({"delete from QXBLOG", "delete from USUARIOS"});
}

TEST(ProductLog, NeverRaises) {
  ensure_payroll_database();
  // A connection definition that does not exist; SaveLog must swallow the failure instead of
  // throwing.
  db::Connection nowhere("NO_SUCH_DEFINITION");
  EXPECT_NO_THROW(TLog(nowhere).SaveLog(TLogAction::Erro, "perdido"));
}

}  // namespace
}  // namespace qxb::testing
