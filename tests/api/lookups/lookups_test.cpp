// The lookup lists and the curriculum items by key, over the payroll fixture of read_support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/controllers/Controllers.Banco.h"
#include "api/controllers/Controllers.Formacao.Curso.Extracurricular.h"
#include "api/controllers/Controllers.Formacao.Ensino.Superior.h"
#include "api/controllers/Controllers.Formacao.Idioma.h"
#include "api/controllers/Controllers.Idioma.h"
#include "api/controllers/Controllers.Instrucao.h"
#include "api/controllers/Controllers.Pais.h"
#include "api/controllers/Controllers.Parentesco.h"
#include "api/controllers/Controllers.Raca.h"
#include "api/controllers/Controllers.Servico.Anterior.h"
#include "api/services/Services.Banco.h"
#include "api/services/Services.Idioma.h"
#include "api/services/Services.Instrucao.h"
#include "api/services/Services.Pais.h"
#include "api/services/Services.Parentesco.h"
#include "api/services/Services.Raca.h"
#include "framework/context/Services.Base.Context.Horse.h"
#include "tests/api/read_support/read_support.h"

namespace qxb::testing {
namespace {

using web::Json;

// Banks 101 to 159 beside the fixture's 001, named in two groups so that a second sort column
// decides; bank 101 has two agreements of company 001 and one of 002, bank 102 one of 002.
// Added to each test's fresh database.
void add_banks() {
  // Codes 101 to 159 add 59 banks, so together with the fixture's 001 the table holds 60. Odd
  // codes are named "Grupo A" and even codes "Grupo B": 101 becomes "Grupo A" and 102 becomes
  // "Grupo B".
  std::vector<std::string> statements;
  for (int code = 101; code <= 159; ++code) {
    statements.push_back("insert into BANCOS (CODIGO, NOME) values ('" + std::to_string(code) +
                         "', 'Grupo " + (code % 2 ? "A" : "B") + "')");
  }
  // Bank 101 gets two agreements with company 001 and one with 002, and bank 102 gets one with
  // 002. The filter cases rely on these rows to show a single row per bank.
  for (const char* agreement :
       {"(1, '001', '101')", "(2, '001', '101')", "(3, '002', '101')", "(4, '002', '102')"}) {
    statements.push_back("insert into CONVENIOS (CODIGO, EMPRESA, BANCO) values " +
                         std::string(agreement));
  }
  exec_payroll(statements);
}

std::vector<std::string> codes(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& row : rows) out.push_back(row.at("codigo").get<std::string>());
  return out;
}

class Lookups : public ::testing::Test {
 protected:
  // Registers every lookup and curriculum controller. add_banks then runs against the fresh
  // database of each test.
  Lookups()
      : app_({controllers::banco::Registry, controllers::idioma::Registry,
              controllers::instrucao::Registry, controllers::pais::Registry,
              controllers::parentesco::Registry, controllers::raca::Registry,
              controllers::formacao_curso_extracurricular::Registry,
              controllers::formacao_ensino_superior::Registry,
              controllers::formacao_idioma::Registry, controllers::servico_anterior::Registry}) {
    add_banks();
  }

  Json GetJson(const std::string& target) {
    // Prefixes "/api/qxb", so the cases name only the tail of the route.
    const Answer answer = app_.Get("/api/qxb" + target);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return answer.json();
  }

  ReadApp app_;
};

TEST_F(Lookups, BanksArePagedSortedAndFilteredOnTheirAgreements) {
  struct Case {
    std::string query;
    std::vector<std::string> expected;  // empty: only the size is checked
    size_t size;
  };
  const std::vector<Case> cases = {
      {"", {}, 50},
      {"?ignore-pagination=S", {}, 60},
      {"?ignore-pagination=s", {}, 50},
      {"?sort=B.CODIGO&limit=5&offset=2", {"102", "103", "104", "105", "106"}, 5},
      {"?sort=B.CODIGO,desc&limit=2", {"159", "158"}, 2},
      {"?sort=B.NOME,asc;B.CODIGO,desc&limit=3", {"001", "159", "157"}, 3},
      {"?sort=B.NOME,desc;B.CODIGO,asc&limit=3", {"102", "104", "106"}, 3},
      // Several agreements, one row per bank.
      {"?fields=C.EMPRESA,eq,001", {"101"}, 1},
      {"?fields=C.EMPRESA,eq,002&sort=B.CODIGO", {"101", "102"}, 2},
  };
  for (const Case& c : cases) {
    const Json rows = GetJson("/bancos" + c.query);
    ASSERT_TRUE(rows.is_array()) << c.query;
    EXPECT_EQ(rows.size(), c.size) << c.query;
    if (!c.expected.empty()) {
      EXPECT_EQ(codes(rows), c.expected) << c.query;
    }
  }
  // The fixture's bank 001 answers with only codigo and nome.
  EXPECT_EQ(GetJson("/bancos?fields=B.CODIGO,eq,001")[0],
            Json::parse(R"({"codigo": "001", "nome": "Banco Um"})"));
}

// Entries that are not column references are skipped; values are only ever bound, so a hostile
// value matches nothing and a hostile column never widens the answer.
TEST_F(Lookups, HostileQueryKeysNeverWidenTheBankList) {
  struct Case {
    std::string fields;  // URL-encoded
    size_t rows;
  };
  // Each bound is an upper limit on the rows returned. It is 0 where the whole value is hostile,
  // and 1 where a valid C.EMPRESA 001 entry, which matches only bank 101, precedes the hostile
  // entry.
  const std::vector<Case> cases = {
      {"C.EMPRESA,eq,001'%20or%20'1'%3D'1", 0},
      {"C.EMPRESA,eq,001;B.CODIGO)%20or%20(1%3D1,eq,x", 1},
      {"C.EMPRESA,eq,001;1%3D1,eq,1", 1},
      {"C.EMPRESA,eq,001;B.CODIGO%20--,eq,1", 1},
      {"C.EMPRESA,eq,001;B.CODIGO;select%20*%20from%20BANCOS,eq,1", 1},
      {"C.EMPRESA,eq,001;B.CODIGO%20union%20select%20CODIGO%20from%20BANCOS,eq,1", 1},
      {"C.EMPRESA,eq,001;A.B.C,eq,1", 1},
      {"C.EMPRESA,eq,001;B.CODIGO,in", 1},
      {"B.NOME,eq,x'%3B%20delete%20from%20BANCOS%3B%20--", 0},
  };
  for (const Case& c : cases) {
    const Answer answer = app_.Get("/api/qxb/bancos?fields=" + c.fields);
    if (answer.status != 200) {
      // Refusing a malformed entry is fine; answering rows it should not is not.
      EXPECT_EQ(answer.status, 500) << c.fields;
      continue;
    }
    // EXPECT_LE accepts fewer rows; the case fails only when the answer exceeds its bound.
    EXPECT_LE(answer.json().size(), c.rows) << c.fields << ": " << answer.body;
  }
  // After all cases the table still holds 60 banks, so the delete text in the last value removed
  // nothing.
  EXPECT_EQ(GetJson("/bancos?ignore-pagination=S").size(), 60u);
  // The first sort entry is not a column reference. The second entry still sorts by code
  // descending, which puts 159 first.
  const Json sorted = GetJson("/bancos?sort=B.CODIGO%20desc--,asc;B.CODIGO,desc");
  EXPECT_EQ(codes(sorted).front(), "159");
}

TEST_F(Lookups, TheBankCountSeesTheFiltersButNotThePage) {
  // Builds the bank service directly from a request, bypassing any route, so the page size and the
  // total count can be read separately.
  web::Request request;
  request.query = {{"fields", "C.EMPRESA,eq,002"}, {"limit", "1"}};
  auto service = TServiceBase::Create<TServiceBanco>(TServiceBaseContext::New(request));
  TQueryParams params = request.query;
  // limit 1 gives a page of one row, while the count covers both banks with agreements of company
  // 002, 101 and 102.
  EXPECT_EQ(service->ListAll(params, true).RecordCount(), 1);
  EXPECT_EQ(service->GetRecordCount(), 2);
}

TEST_F(Lookups, ListsAnswerCodeAndNameOnly) {
  // Adds a country row so that every lookup below holds exactly one row.
  exec_payroll({"insert into QXBPAISES (CODIGO, NOME) values (105, 'Brasil')"});
  struct Case {
    std::string path;
    Json first;
  };
  const std::vector<Case> cases = {
      {"/idiomas", {{"codigo", 1}, {"nome", "Inglês"}}},
      {"/instrucoes", {{"codigo", "07"}, {"nome", "Superior completo"}}},
      {"/paises", {{"codigo", 105}, {"nome", "Brasil"}}},
      {"/parentescos", {{"codigo", "01"}, {"nome", "Filho(a)"}}},
      {"/racas", {{"codigo", "1"}, {"nome", "Branca"}}},
  };
  for (const Case& c : cases) {
    const Json rows = GetJson(c.path);
    ASSERT_EQ(rows.size(), 1u) << c.path;
    EXPECT_EQ(rows[0], c.first) << c.path;
  }
  // A filter matching no country answers an empty array, not an error.
  EXPECT_EQ(GetJson("/paises?fields=P.CODIGO,eq,999"), Json::array());
}

// Wraps Create in a plain function with a single signature, so the case table can hold one
// function pointer per service type.
template <class TService>
std::unique_ptr<TServiceBaseCadastro> make(std::shared_ptr<IServiceBaseContext> context) {
  return TServiceBase::Create<TService>(std::move(context));
}

// Each lookup's count is its list's size, and each listed code reads back its record. Banks are
// only listed: their record joins the agreements, so the bare key column would be ambiguous.
TEST_F(Lookups, EachLookupCountsItsListAndReadsItsRecordsByCode) {
  struct Case {
    const char* name;
    std::unique_ptr<TServiceBaseCadastro> (*make)(std::shared_ptr<IServiceBaseContext>);
    bool by_code;
  };
  const Case cases[] = {
      {"bancos", &make<TServiceBanco>, false},          {"idiomas", &make<TServiceIdioma>, true},
      {"instrucoes", &make<TServiceInstrucao>, true},   {"paises", &make<TServicePais>, true},
      {"parentescos", &make<TServiceParentesco>, true}, {"racas", &make<TServiceRaca>, true},
  };
  web::Request request;
  for (const Case& c : cases) {
    const auto service = c.make(TServiceBaseContext::New(request));
    // With ignore-pagination set to S the list holds every row, so the record count can be
    // compared with the whole list.
    TQueryParams params = {{"ignore-pagination", "S"}};
    db::Query& list = service->ListAll(params, true);
    EXPECT_EQ(service->GetRecordCount(), list.RecordCount()) << c.name;
    if (!c.by_code) continue;
    std::vector<std::pair<std::string, std::string>> rows;
    // Codes and names are copied out of the list first. Each code is then read back by GetById,
    // and its NOME must match the listed name.
    for (list.First(); !list.Eof(); list.Next())
      rows.emplace_back(list.FieldByName("CODIGO").AsString(), list.FieldByName("NOME").AsString());
    for (const auto& [code, name] : rows) {
      db::Query& record = service->GetById(code, true);
      ASSERT_FALSE(record.IsEmpty()) << c.name << " " << code;
      EXPECT_EQ(record.FieldByName("NOME").AsString(), name) << c.name << " " << code;
    }
  }
  // The education level is also checked beyond code and name: 07 carries RAIS 09, and the unknown
  // code 99 yields an empty query.
  auto levels = TServiceBase::Create<TServiceInstrucao>(TServiceBaseContext::New(request));
  db::Query& level = levels->GetById("07", true);
  EXPECT_EQ(level.FieldByName("RAIS").AsString(), "09");
  EXPECT_TRUE(levels->GetById("99", true).IsEmpty());
}

TEST_F(Lookups, CurriculumItemsByKey) {
  // Language row 30 refers to language 77, which has no catalogue row; the loop below expects {}
  // for it.
  exec_payroll(
      {"insert into TRABCURRICULO_IDIOMA (ID, CPF, IDIOMA, FALA) values (30, "
       "'11111111111', 77, 'S')"});
  // Columns without values come back as null members instead of being left out.
  EXPECT_EQ(GetJson("/formacoes/cursos/extracurriculares/2"),
            Json::parse(R"({"id": 2, "data_conclusao": null, "carga_horaria": null,
                            "curso": "Excel", "instituicao": null})"));
  const Json superior = GetJson("/formacoes/ensinos/superiores/1");
  std::vector<std::string> keys;
  for (const auto& item : superior.items()) keys.push_back(item.key());
  // Checks both the order and the count of the thirteen members of the higher-education item.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "instrucao", "curso", "enfase", "pais_origem", "cidade",
                                      "instituicao", "datainicio", "datafim", "situacao", "area",
                                      "descricao_instrucao", "descricao_pais"}));
  EXPECT_EQ(superior["curso"], "Administração");
  EXPECT_TRUE(superior["descricao_instrucao"].is_null());
  EXPECT_TRUE(superior["descricao_pais"].is_null());
  EXPECT_EQ(GetJson("/formacoes/idiomas/3"),
            Json::parse(R"({"id": 3, "idioma": 1, "entende": null, "escreve": null, "fala": null,
                            "le": null, "descricao_idioma": "Inglês"})"));
  const Json anterior = GetJson("/servicos/anteriores/4");
  EXPECT_EQ(anterior["dataini"], "2000-01-01");
  EXPECT_EQ(anterior["nome"], "Padaria Boa Vista");
  // The previous-employment item answers fourteen members.
  EXPECT_EQ(anterior.size(), 14u);

  // Missing rows, and a language without its catalogue row (inner join), answer {}.
  for (const std::string path :
       {"/formacoes/cursos/extracurriculares/999", "/formacoes/ensinos/superiores/999",
        "/formacoes/idiomas/30", "/servicos/anteriores/999"}) {
    EXPECT_EQ(GetJson(path), Json::object()) << path;
  }
  // A non-numeric key answers 500 rather than an empty object.
  EXPECT_EQ(app_.Get("/api/qxb/servicos/anteriores/abc").status, 500);
}

}  // namespace
}  // namespace qxb::testing
