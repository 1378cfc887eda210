// The time-clock routes, over the fixture of read_support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/controllers/Controllers.Manutencao.Ponto.h"
#include "api/controllers/Controllers.Ponto.h"
#include "tests/api/read_support/read_support.h"

namespace qxb::testing {
namespace {

using web::Json;

class TimeClockRoutes : public ::testing::Test {
 protected:
  // The app serves only the routes of these two registries.
  TimeClockRoutes()
      : app_({controllers::ponto::Registry, controllers::manutencao_ponto::Registry}) {}

  // A status other than 200 is recorded as a failure, naming the target and body, yet the parsed
  // body is still returned so the caller's own checks also run.
  Json GetJson(const std::string& target) {
    Answer answer = app_.Get("/api/qxb" + target);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return answer.json();
  }

  ReadApp app_;
};

// Converts each row's `key` to int, in row order; an empty array gives an empty vector.
std::vector<int> values_of(const Json& rows, const std::string& key) {
  std::vector<int> values;
  for (const Json& row : rows) values.push_back(row[key]);
  return values;
}

TEST_F(TimeClockRoutes, PunchesComeNewestFirstWithinTheDatesGiven) {
  struct Case {
    std::string query;
    std::vector<int> nsr;
  };
  // Each case appends its date filters to this one worker's target.
  const std::string worker = "/ponto?empresa=001&registro=000101";
  // Expected lists follow the route's order, newest first. For example, 10/01/2024 matches punches
  // 1 and 2 and comes back as {2, 1}, and a date with no punch gives an empty list.
  const std::vector<Case> cases = {
      {"", {3, 2, 1}},
      // Dots or slashes; both bounds inclusive.
      {"&data_inicial=10.01.2024&data_final=10/01/2024", {2, 1}},
      {"&data_inicial=11/01/2024&data_final=31.01.2024", {3}},
      // Only one bound: no range.
      {"&data_inicial=11/01/2024", {3, 2, 1}},
      {"&data=10/01/2024", {2, 1}},
      {"&data=12/01/2024", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(values_of(GetJson(worker + c.query), "nsr"), c.nsr) << c.query;
  }
  // An unknown registration still answers 200, with an empty array rather than an error.
  EXPECT_EQ(GetJson("/ponto?empresa=001&registro=999999"), Json::array());
}

TEST_F(TimeClockRoutes, PunchCarriesTheTimeCardNumberElseTheRegistration) {
  // The 11th holds a single punch, nsr 3, taken by index here.
  const Json punch = GetJson("/ponto?empresa=001&registro=000101&data=11/01/2024")[0];
  EXPECT_EQ(punch, Json::parse(R"({"nsr": 3, "data": "2024-01-11", "hora": "08:00:00.000",
      "nome": "João da Conceição", "matricula": "000101", "cpf": "11111111111",
      "identificador": "12345678000190", "nome_entidade": "Prefeitura de Vila Serena"})"));
  // For registration 000103 the matricula field carries "5555", not the registration itself.
  EXPECT_EQ(GetJson("/ponto?empresa=001&registro=000103")[0]["matricula"], "5555");
}

TEST_F(TimeClockRoutes, TimeSheetNestsAdjustmentsAndOccurrencesOnlyWhereThereAreAny) {
  const Json days = GetJson("/manutencao/ponto?empresa=001&registro=000101");
  // ASSERT, so the indexing of days[0] to days[2] below never runs on a shorter array.
  ASSERT_EQ(values_of(days, "codigo"), (std::vector<int>{1, 2, 3}));  // oldest first

  const Json& first = days[0];
  EXPECT_EQ(first["data"], "2024-01-10");
  EXPECT_EQ(first["entrada1"], "08:00");
  EXPECT_EQ(first["matricula"], "000101");
  EXPECT_EQ(first["alteracoes"], Json::parse(R"([{"id": 1, "codponto": 1, "tipo": 1,
      "data_hora": "2024-01-10T17:00:00.000Z", "motivo": "Esqueci", "status": "P",
      "data_lancamento": "2024-01-10T18:30:00.000Z", "data_analise": null,
      "obs_analise": null}])"));
  EXPECT_EQ(first["ocorrencias"], Json::parse(R"([{"ocorrencia_id": 1, "codponto": 1,
      "tipo_ocorrencia": 6, "status": "P", "data_lancamento": "2024-01-10T18:31:00.000Z",
      "data_analise": null, "obs_analise": null, "inserido_manual": "",
      "ocorrencia": "Atraso"}])"));

  // The assigned occurrence of type 5 replaces the launched one.
  EXPECT_FALSE(days[1].contains("alteracoes"));
  // The second day has no adjustments, and its only occurrence is the assigned one of type 5, with
  // status "A", no launch date and inserido_manual "S".
  EXPECT_EQ(days[1]["ocorrencias"], Json::parse(R"([{"ocorrencia_id": 7, "codponto": 2,
      "tipo_ocorrencia": 5, "status": "A", "data_lancamento": null, "data_analise": null,
      "obs_analise": null, "inserido_manual": "S", "ocorrencia": "Falta"}])"));

  // A day with nothing to nest lacks both keys entirely instead of carrying empty arrays.
  EXPECT_FALSE(days[2].contains("alteracoes"));
  EXPECT_FALSE(days[2].contains("ocorrencias"));

  // Dots and slashes mix within one query; the range from the 11th to the 12th keeps codes 2 and
  // 3, and the single date of the 12th keeps only 3.
  EXPECT_EQ(values_of(GetJson("/manutencao/ponto?empresa=001&registro=000101"
                              "&data_inicial=11.01.2024&data_final=12/01/2024"),
                      "codigo"),
            (std::vector<int>{2, 3}));
  EXPECT_EQ(
      values_of(GetJson("/manutencao/ponto?empresa=001&registro=000101&data=12/01/2024"), "codigo"),
      (std::vector<int>{3}));
}

TEST_F(TimeClockRoutes, ReferenceIsTheLatestStartingOpenWindowHoldingTheDate) {
  struct Case {
    std::string data;
    std::string expected;
  };
  // "{}" is the answer when no window holds the date, as for 01/03/2024.
  const std::vector<Case> cases = {
      {"05/01/2024", R"({"mes": "01", "ano": "2024", "primeiro_dia_freq": "2024-01-01",
                         "ultimo_dia_freq": "2024-01-31"})"},
      // Two windows of situation 0 hold it; the one of situation 1 starts later but never counts.
      {"20.01.2024", R"({"mes": "02", "ano": "2024", "primeiro_dia_freq": "2024-01-16",
                         "ultimo_dia_freq": "2024-02-15"})"},
      {"01/03/2024", "{}"},
  };
  // Both sides are parsed values, so the whitespace in the expected strings does not matter.
  for (const Case& c : cases) {
    EXPECT_EQ(GetJson("/manutencao/ponto/referencia?empresa=001&data=" + c.data),
              Json::parse(c.expected))
        << c.data;
  }
}

TEST_F(TimeClockRoutes, MissingKeysAndBadDatesEndTheRequest) {
  struct Case {
    std::string target;
    std::string error;
  };
  // Missing keys all give "Item not found". A bad date is quoted back with slashes even when sent
  // with dots, and only the first bad date of the query is reported.
  const std::vector<Case> cases = {
      {"/ponto?empresa=001", "Item not found"},
      {"/manutencao/ponto?registro=000101", "Item not found"},
      {"/manutencao/ponto/referencia?empresa=001", "Item not found"},
      {"/ponto?empresa=001&registro=000101&data=31/02/2024", "'31/02/2024' is not a valid date"},
      {"/manutencao/ponto?empresa=001&registro=000101&data_inicial=10.13.2024&data_final=x",
       "'10/13/2024' is not a valid date"},
      {"/manutencao/ponto/referencia?empresa=001&data=2024-01-05",
       "'2024-01-05' is not a valid date"},
  };
  for (const Case& c : cases) {
    const Answer answer = app_.Get("/api/qxb" + c.target);
    // Every one of these failures answers 500 with a body holding only an "error" string.
    EXPECT_EQ(answer.status, 500) << c.target;
    EXPECT_EQ(answer.json(), Json({{"error", c.error}})) << c.target;
  }
}

}  // namespace
}  // namespace qxb::testing
