// The payslip and income-statement routes, over the fixture of read_support.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/controllers/Controllers.Holerite.h"
#include "api/controllers/Controllers.Informe.Rendimento.h"
#include "tests/api/read_support/read_support.h"

namespace qxb::testing {
namespace {

using web::Json;

// Payslip query with every key except data_pagamento. The second error case shows that without the
// date the route answers "Item not found", so each payslip test appends a date.
const std::string kPayslip =
    "/api/qxb/holerites?empresa=001&registro=000101&ano=2024&mes=01&tipo_folha=1";

class PayslipRoutes : public ::testing::Test {
 protected:
  // Both the payslip and the income-statement controllers are registered on one ReadApp, so every
  // test here can reach both route families.
  PayslipRoutes()
      : app_({controllers::holerite::Registry, controllers::informe_rendimento::Registry}) {}

  Json GetJson(const std::string& target) {
    Answer answer = app_.Get(target);
    // This is EXPECT rather than ASSERT, so a non-200 answer is reported together with its body
    // and the test goes on with whatever JSON that answer parses to.
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return answer.json();
  }

  ReadApp app_;
};

// Turns each member into its JSON text and sorts the texts, so two arrays compare equal whatever
// their member order. For example, ["2024", "2023"] and ["2023", "2024"] both become the texts
// "2023" and "2024" in that order.
std::vector<std::string> sorted(Json values) {
  std::vector<std::string> out;
  for (const Json& value : values) out.push_back(value.dump());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PayslipRoutes, ListsLeadFromYearToPaymentDateOverReleasedReferences) {
  struct Case {
    std::string target;
    std::string expected;  // sorted members, as JSON texts
  };
  const std::string joao = "fields=T.EMPRESA,eq,001;T.REGISTRO,eq,000101";
  const std::vector<Case> cases = {
      // 2023's only released reference is of type 6 and received carried-over vacation bases.
      {"/api/qxb/holerites/anos?" + joao, R"(["2024"])"},
      {"/api/qxb/holerites/anos?fields=T.EMPRESA,eq,001;T.REGISTRO,eq,000103",
       R"(["2023", "2024"])"},
      // February is closed but not released to the portal.
      {"/api/qxb/holerites/meses?" + joao + ";R.ANO,eq,2024", R"(["01"])"},
      {"/api/qxb/holerites/tipos/folhas?" + joao + ";R.ANO,eq,2024;R.MES,eq,01",
       R"([{"codigo": 1, "tipo": "1"}])"},
      {"/api/qxb/holerites/datas/pagamentos?fields=R.EMPRESA,eq,001;R.ANO,eq,2024",
       R"(["2024-02-05"])"},
      {"/api/qxb/holerites/anos?fields=T.REGISTRO,eq,999999", "[]"},
  };
  // Both sides pass through sorted, so the expected lists may be written in any order. The target
  // is printed on failure to tell the cases apart.
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(GetJson(c.target)), sorted(Json::parse(c.expected))) << c.target;
  }
}

TEST_F(PayslipRoutes, PayslipHasItsSixMembersInOrder) {
  const Json payslip = GetJson(kPayslip + "&data_pagamento=2024-02-05");
  std::vector<std::string> keys;
  // Keys are collected in the order items() yields them, so the check covers the member order and
  // not only which members are present.
  for (const auto& item : payslip.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"empresa", "trabalhador", "eventos", "mensagens",
                                            "baseSalarios", "ausencias"}));

  EXPECT_EQ(payslip["empresa"]["nome"], "Prefeitura de Vila Serena");
  EXPECT_EQ(payslip["empresa"]["foto"], "iVBORw==");  // the stored bytes in Base64
  EXPECT_EQ(payslip["trabalhador"], Json::parse(R"({"matcon": "101-1", "nome": "João da Conceição",
                            "dtadmissao": "2010-03-01", "dtdemissao": null, "refsalarial": "A-3",
                            "cbo": "252105", "depdespesa": "02.01", "nomeunidade": "Saúde",
                            "cargo": 1, "nomecargo": "Analista"})"));

  // Earnings first; an event without nature counts as a deduction.
  const Json& eventos = payslip["eventos"];
  ASSERT_EQ(eventos.size(), 3u);
  std::vector<std::string> sinais;
  // Collects one sign per event in answer order: the earning first, then the two deductions.
  for (const Json& evento : eventos) sinais.push_back(evento["sinal"]);
  EXPECT_EQ(sinais, (std::vector<std::string>{"+", "-", "-"}));
  EXPECT_TRUE(eventos[2]["natureza"].is_null());
  EXPECT_EQ(eventos[0]["nomeevento"], "Salário");
  EXPECT_DOUBLE_EQ(eventos[0]["valor"].get<double>(), 3000.0);

  EXPECT_EQ(payslip["mensagens"]["msg1"], "Feliz aniversário");
  ASSERT_EQ(payslip["baseSalarios"].size(), 1u);
  EXPECT_DOUBLE_EQ(payslip["baseSalarios"][0]["liquido"].get<double>(), 2670.0);
}

TEST_F(PayslipRoutes, AbsencesAreTheLeavesVacationsAndPremiumLeavesTouchingTheMonth) {
  // Uses the same payment date as the full payslip test, so only the ausencias section is examined
  // here.
  const Json ausencias = GetJson(kPayslip + "&data_pagamento=2024-02-05")["ausencias"];
  // The open sick leave first, then by start: the premium leave around the month and the
  // vacation inside it; the vacation spanning the whole month is not listed.
  ASSERT_EQ(ausencias.size(), 3u) << ausencias.dump();
  // The open sick leave has situacao "3" and tipo 1, and it carries its exit code, its exit name
  // and the "Dt. Afastamento:" label.
  EXPECT_EQ(ausencias[0]["situacao"], "3");
  EXPECT_EQ(ausencias[0]["tipo"], 1);
  EXPECT_EQ(ausencias[0]["sefipsai"], "P1");
  EXPECT_EQ(ausencias[0]["nomesai"], "Doença");
  EXPECT_EQ(ausencias[0]["afast"], "Dt. Afastamento:");
  EXPECT_EQ(ausencias[1]["dtini"], "2023-12-15");
  EXPECT_EQ(ausencias[1]["nomesai"], "Gozo de Licença-Prêmio");
  EXPECT_EQ(ausencias[1]["nomecausa"], "Período Aquisitivo: 2015 - 2019");
  EXPECT_EQ(ausencias[2]["dtini"], "2024-01-10");
  EXPECT_EQ(ausencias[2]["nomesai"],
            "Gozo de Férias /Dias Pagto: 20 (Apenas Abono: Não) (Apenas 1/3: Não)");
  // The vacation entry has tipo 2 where the sick leave has tipo 1, and its alta is an empty string
  // rather than null.
  EXPECT_EQ(ausencias[2]["tipo"], 2);
  EXPECT_EQ(ausencias[2]["alta"], "");
}

TEST_F(PayslipRoutes, MissingCompanyOrPaymentDateLeavesEmptySections) {
  // Company 999 does not exist. The route still answers 200, and each reference section comes back
  // empty, as an object or an array according to its kind.
  const Json no_company = GetJson(
      "/api/qxb/holerites?empresa=999&registro=000101&ano=2024&mes=01&tipo_folha=1"
      "&data_pagamento=2024-02-05");
  EXPECT_EQ(no_company["empresa"], Json::object());
  EXPECT_EQ(no_company["trabalhador"], Json::object());
  EXPECT_EQ(no_company["eventos"], Json::array());
  EXPECT_EQ(no_company["mensagens"], Json::object());
  EXPECT_EQ(no_company["baseSalarios"], Json::array());

  // The absences do not depend on the reference.
  const Json no_reference = GetJson(kPayslip + "&data_pagamento=2024-03-01");
  // March 1 is not the payment date of the released January reference, so the worker and event
  // sections stay empty.
  EXPECT_EQ(no_reference["trabalhador"], Json::object());
  EXPECT_EQ(no_reference["eventos"], Json::array());
  // The same three absences as in the absence test still come back.
  EXPECT_EQ(no_reference["ausencias"].size(), 3u);
}

TEST_F(PayslipRoutes, BadPayslipKeysEndTheRequestWithTheirError) {
  struct Case {
    std::string target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/qxb/holerites?empresa=001", "Item not found"},
      {"/api/qxb/holerites?empresa=001&registro=000101&ano=2024&mes=01&tipo_folha=1",
       "Item not found"},
      {kPayslip + "&data_pagamento=2024-02-30", "'2024-02-30' is not a valid date"},
      {kPayslip + "&data_pagamento=05/02/2024", "'05/02/2024' is not a valid date"},
      {"/api/qxb/holerites?empresa=001&registro=000101&ano=2024&mes=13&tipo_folha=1"
       "&data_pagamento=2024-02-05",
       "Invalid argument to date encode"},
      {"/api/qxb/holerites?empresa=001&registro=000101&ano=2024&mes=x&tipo_folha=1"
       "&data_pagamento=2024-02-05",
       "'x' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    // Each bad key answers 500 with a single error member. mes=13 passes the integer conversion
    // and fails only when year and month are encoded as a date, whereas mes=x fails the integer
    // conversion itself.
    const Answer answer = app_.Get(c.target);
    EXPECT_EQ(answer.status, 500) << c.target;
    EXPECT_EQ(answer.json(), Json({{"error", c.error}})) << c.target;
  }
}

TEST_F(PayslipRoutes, IncomeStatementYearsAreListedOnceNewestFirst) {
  // The unfiltered list holds three entries, newest first, and 2023 appears in two of them.
  // Filtering on D.CPF 22222222222 narrows the list to the 2023 entry of company 002.
  const Json all = GetJson("/api/qxb/informes/rendimentos/exercicios");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], Json::parse(R"({"exercicio": "2024", "empresa": "001"})"));
  EXPECT_EQ(all[1]["exercicio"], "2023");
  EXPECT_EQ(all[2]["exercicio"], "2023");
  EXPECT_EQ(GetJson("/api/qxb/informes/rendimentos/exercicios?fields=D.CPF,eq,22222222222"),
            Json::parse(R"([{"exercicio": "2023", "empresa": "002"}])"));
}

TEST_F(PayslipRoutes, IncomeStatementIsTheStoredPdfOr204) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"11111111111/001/2023", 200, std::string("%PDF-1.4\n\x00\xFF", 11)},
      {"22222222222/002/2023", 200, ""},  // stored without a PDF: an empty file
      {"11111111111/001/2022", 204, ""},
      {"11111111111/002/2023", 204, ""},
  };
  for (const Case& c : cases) {
    const Answer answer = app_.Get("/api/qxb/informes/rendimentos/" + c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
    // Content type and inline disposition are checked only on 200 answers, which includes the
    // empty stored file.
    if (c.status == 200) {
      EXPECT_EQ(answer.content_type, "application/pdf");
      EXPECT_EQ(answer.header("Content-Disposition"), "inline; filename=\"InformeRendimento.pdf\"");
    }
  }
}

}  // namespace
}  // namespace qxb::testing
