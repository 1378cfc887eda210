// The worker routes and the acquisition periods, over the fixture of read_support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/controllers/Controllers.Conta.Bancaria.h"
#include "api/controllers/Controllers.Dependente.h"
#include "api/controllers/Controllers.Trabalhador.h"
#include "api/services/Services.Trabalhador.h"
#include "tests/api/read_support/read_support.h"

namespace qxb::testing {
namespace {

using web::Json;

// Route prefix that Get puts before every path.
const std::string kBase = "/api/qxb";
// CPFs of two fixture people, used by the routes keyed on a person. Other routes take a company
// and a REGISTRO instead, such as 001/000101.
const std::string kJoao = "11111111111";
const std::string kAna = "22222222222";

class WorkerRoutes : public ::testing::Test {
 protected:
  // One read application serves the conta_bancaria, dependente and trabalhador controllers
  // together, over the read_support fixture.
  WorkerRoutes()
      : app_({controllers::conta_bancaria::Registry, controllers::dependente::Registry,
              controllers::trabalhador::Registry}) {}

  Answer Get(const std::string& path) { return app_.Get(kBase + path); }
  Json GetJson(const std::string& path) {
    Answer answer = Get(path);
    // The check is non-fatal, so a wrong status still reports the path and body, and the body is
    // parsed anyway.
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return answer.json();
  }

  ReadApp app_;
};

// Keys in the order the Json holds them. The tests compare these lists to check the order the
// routes answer in.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(WorkerRoutes, WorkerRecordAnswersItsKeysInOrderWithTheLookupDescriptions) {
  const Json joao = GetJson("/trabalhadores/001/000101");
  const std::vector<std::string> expected = {"nome",
                                             "sexo",
                                             "dtnascimento",
                                             "instrucao",
                                             "nomepai",
                                             "nomemae",
                                             "cep",
                                             "endereco",
                                             "numero",
                                             "bairro",
                                             "compl",
                                             "cidade",
                                             "uf",
                                             "telefone",
                                             "pis",
                                             "cpf",
                                             "rg",
                                             "ctps",
                                             "serie",
                                             "ufctps",
                                             "cnh_dtexpedida",
                                             "cnh_numero",
                                             "cnh_uf",
                                             "cnh_dtvalidade",
                                             "eleitor",
                                             "zonaeleitoral",
                                             "secaoeleitoral",
                                             "reservista",
                                             "dtemissaoctps",
                                             "rgorgaoemissor",
                                             "ufrg",
                                             "rn_cidade",
                                             "rn_uf",
                                             "dtrg",
                                             "categoria_reservista",
                                             "corolhos",
                                             "corcabelos",
                                             "cutis",
                                             "deficienciafisica",
                                             "alergiamedicamentos",
                                             "altura",
                                             "peso",
                                             "tiposangue",
                                             "doador",
                                             "rn_registro_nascimento",
                                             "rn_livro",
                                             "rn_folha",
                                             "celular",
                                             "cnh_categoria",
                                             "deficienciarais",
                                             "email",
                                             "cpf_pai",
                                             "cpf_mae",
                                             "documento_numero",
                                             "documento_tipo",
                                             "documento_uf",
                                             "registro_unico_cartorio",
                                             "ufeleitor",
                                             "raca",
                                             "sma_local_fisico",
                                             "ramal",
                                             "email_pessoal",
                                             "telefone_comercial",
                                             "descricao_raca",
                                             "descricao_instrucao"};
  // The whole key list is checked in order, and it ends with the two lookup descriptions after the
  // stored columns.
  EXPECT_EQ(keys_of(joao), expected);
  EXPECT_EQ(joao["nome"], "João da Conceição");
  EXPECT_EQ(joao["dtnascimento"], "1980-05-17");
  // altura comes back as a number, not text, and peso, which has no stored value, comes back as
  // JSON null.
  EXPECT_DOUBLE_EQ(joao["altura"].get<double>(), 1.75);
  EXPECT_TRUE(joao["peso"].is_null());
  EXPECT_EQ(joao["descricao_raca"], "Branca");
  EXPECT_EQ(joao["descricao_instrucao"], "Superior completo");

  // Race code without a row and no education level.
  const Json second = GetJson("/trabalhadores/001/000103");
  EXPECT_EQ(second["raca"], "9");
  // The race code is kept as stored, while its description is null rather than absent because
  // there is no row to look it up in.
  EXPECT_TRUE(second["descricao_raca"].is_null());
  EXPECT_TRUE(second["descricao_instrucao"].is_null());
}

TEST_F(WorkerRoutes, RecordRoutesAnswer404WhenNothingMatches) {
  // Covers an unknown REGISTRO, a REGISTRO under the wrong company, an account id that matches
  // nothing, a missing dependant item and the dependants of a contract with none. Each answers the
  // same JSON error body.
  for (const std::string path :
       {"/trabalhadores/001/999999", "/trabalhadores/002/000101", "/contas/bancarias/001",
        "/dependentes/001/000101/9", "/dependentes/001/000103/1"}) {
    const Answer answer = Get(path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.json(), Json({{"error", "Registro não encontrado!"}})) << path;
  }
}

TEST_F(WorkerRoutes, ListsAnswerAnEmptyArrayForUnknownPeopleAndContracts) {
  // Lists answer 200 with an empty array, never 404, for an unknown CPF, an unknown contract or a
  // contract without dependants.
  for (const std::string path :
       {"/trabalhadores/99999999999/contratos", "/trabalhadores/99999999999/empresas",
        "/trabalhadores/99999999999/formacoes/ensinos/superiores",
        "/trabalhadores/99999999999/formacoes/cursos/extracurriculares",
        "/trabalhadores/99999999999/formacoes/idiomas",
        "/trabalhadores/99999999999/servicos/anteriores", "/trabalhadores/001/999999/dependentes",
        "/trabalhadores/001/999999/contas/bancarias", "/trabalhadores/001/000103/dependentes"}) {
    EXPECT_EQ(GetJson(path), Json::array()) << path;
  }
}

TEST_F(WorkerRoutes, TwoContractsInOneCompanyAreOneCompanyAndTwoContracts) {
  // Two contracts in one company collapse into one company row.
  EXPECT_EQ(GetJson("/trabalhadores/" + kJoao + "/empresas"),
            Json::parse(R"([{"empresa": "001", "nome_empresa": "Prefeitura de Vila Serena"}])"));

  const Json contratos = GetJson("/trabalhadores/" + kJoao + "/contratos");
  ASSERT_EQ(contratos.size(), 2u);
  std::vector<std::string> matcon;
  for (const Json& contrato : contratos) matcon.push_back(contrato["matcon"]);
  // The contracts come in matcon order, and each carries the ten listed keys.
  EXPECT_EQ(matcon, (std::vector<std::string>{"101-1", "101-2"}));
  EXPECT_EQ(
      keys_of(contratos[0]),
      (std::vector<std::string>{"empresa", "matcon", "dtadmissao", "dtdemissao", "registro",
                                "nomecargo", "nome", "divisao", "subdivisao", "nome_entidade"}));
  EXPECT_EQ(contratos[0]["nomecargo"], "Analista");
  EXPECT_EQ(contratos[0]["divisao"], "Secretaria de Saúde");
  EXPECT_EQ(contratos[0]["subdivisao"], "Posto Central");
  EXPECT_TRUE(contratos[0]["dtdemissao"].is_null());

  // The fields parameter filters as column,operator,value. Here it filters on the contract's
  // REGISTRO, which leaves one of the two contracts.
  const Json filtered =
      GetJson("/trabalhadores/" + kJoao + "/contratos?fields=t.REGISTRO,eq,000103");
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0]["registro"], "000103");
}

TEST_F(WorkerRoutes, CurriculumDependantAndAccountListsCarryTheKeysOfTheirRecordRoutes) {
  struct Case {
    std::string path;
    Json expected;
  };
  // The account id is written in pieces, and the last four match itemagencia 1, itemconta 12,
  // itemconvenio 0 and item 1 of the record below.
  const std::string conta =
      "001000101001"
      "1"
      "12"
      "0"
      "1";
  const std::vector<Case> cases = {
      {"/trabalhadores/" + kJoao + "/formacoes/ensinos/superiores",
       Json::parse(R"([{"id": 1, "curso": "Administração"}])")},
      {"/trabalhadores/" + kJoao + "/formacoes/cursos/extracurriculares",
       Json::parse(R"([{"id": 2, "curso": "Excel"}])")},
      {"/trabalhadores/" + kJoao + "/formacoes/idiomas",
       Json::parse(R"([{"id": 3, "idioma": 1, "descricao_idioma": "Inglês"}])")},
      {"/trabalhadores/" + kJoao + "/servicos/anteriores",
       Json::parse(R"([{"id": 4, "nome": "Padaria Boa Vista"}])")},
      {"/trabalhadores/001/000101/dependentes",
       Json::parse(R"([{"item": 1, "nome": "Lia da Conceição"},
                       {"item": 2, "nome": "Rui da Conceição"}])")},
      {"/trabalhadores/001/000101/contas/bancarias",
       Json::array({Json{{"id", conta}, {"nome", "Banco Um"}}})},
  };
  // Each list carries the key its record route takes: id, item or, for accounts, the composed id.
  for (const Case& c : cases) EXPECT_EQ(GetJson(c.path), c.expected) << c.path;

  // The id taken from the account list opens the account record, which shows that the id is that
  // route's key.
  const Json account = GetJson("/contas/bancarias/" + conta);
  EXPECT_EQ(account, Json::parse(R"({"itemagencia": 1, "itemconta": 12, "itemconvenio": 0,
      "item": 1, "banco": "001", "conta": "98765", "dvconta": "0", "agencia": "1234",
      "dvagencia": null, "nome": "Banco Um"})"));
}

TEST_F(WorkerRoutes, DependantRecordEndsWithTheKinshipCaptionThenTheBirthState) {
  const Json lia = GetJson("/dependentes/001/000101/1");
  const std::vector<std::string> keys = keys_of(lia);
  // There are 32 keys, ending with the kinship caption and then the birth state.
  ASSERT_EQ(keys.size(), 32u);
  EXPECT_EQ(keys.front(), "item");
  EXPECT_EQ(keys[30], "descricao_parentesco");
  EXPECT_EQ(keys[31], "localnascuf");
  EXPECT_EQ(lia["descricao_parentesco"], "Filho(a)");
  EXPECT_EQ(lia["localnascuf"], "SP");
  EXPECT_EQ(lia["dtnasc"], "2012-04-02");
  // Dependant 2 has no kinship caption row, so its caption is null.
  EXPECT_TRUE(GetJson("/dependentes/001/000101/2")["descricao_parentesco"].is_null());
}

TEST_F(WorkerRoutes, PhotoIsTheStoredBytesOfThePersonElseOfTheContract) {
  struct Case {
    std::string contract;
    std::string bytes;
  };
  // The strings are built with an explicit length because the bytes hold zeros that would
  // otherwise end the literal.
  const std::vector<Case> cases = {
      {"001/000101", std::string("BM\x00\x01\xFF\x00", 6)},  // the person's wins
      {"002/000201", std::string("BM\x00\x03", 4)},          // no person's: the contract's
      {"001/000102", ""},  // the person's row holds no picture: no fallback
      {"001/999999", ""},
  };
  // Status, content type and disposition are the same whether or not bytes were found, so an
  // unknown contract answers 200 with an empty body.
  for (const Case& c : cases) {
    const Answer answer = Get("/trabalhadores/" + c.contract + "/foto");
    EXPECT_EQ(answer.status, 200) << c.contract;
    EXPECT_EQ(answer.body, c.bytes) << c.contract;
    EXPECT_EQ(answer.content_type, "image/bmp");
    EXPECT_EQ(answer.header("Content-Disposition"), "inline; filename=\"foto.bmp\"");
  }
}

TEST_F(WorkerRoutes, ValidationLooksAtTheFirstContractForRetirementAndAtAllForTheClock) {
  struct Case {
    std::string cpf;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // First contract retired (retirement record), second allowed on the web clock.
      {kJoao, R"({"isValid": true, "licencaPremio": true, "permiteMarcarPonto": true,
                  "isPensionista": false, "isAposentado": true})"},
      // First contract a pensioner's and not retired; the second retired does not count.
      {kAna, R"({"isValid": true, "licencaPremio": false, "permiteMarcarPonto": false,
                 "isPensionista": true, "isAposentado": false})"},
      {"99999999999", R"({"isValid": false, "licencaPremio": false,
                          "permiteMarcarPonto": false, "isPensionista": false,
                          "isAposentado": false})"},
  };
  for (const Case& c : cases) {
    // An unknown CPF answers isValid false, and every flag is then false too.
    const Json answer = GetJson("/trabalhadores/" + c.cpf + "/validar");
    EXPECT_EQ(answer, Json::parse(c.expected)) << c.cpf;
    // The key order is checked on its own, apart from the values.
    EXPECT_EQ(keys_of(answer), keys_of(Json::parse(c.expected)));
  }
}

TEST_F(WorkerRoutes, TimeClockPermissionIsTheStoredFlag) {
  // The flag is answered as stored. A contract without a flag and an unknown contract both give an
  // empty string with 200.
  EXPECT_EQ(GetJson("/trabalhadores/001/000103/permite/ponto"), Json({{"permite_ponto", "S"}}));
  EXPECT_EQ(GetJson("/trabalhadores/001/000101/permite/ponto"), Json({{"permite_ponto", "N"}}));
  EXPECT_EQ(GetJson("/trabalhadores/001/000102/permite/ponto"), Json({{"permite_ponto", ""}}));
  EXPECT_EQ(GetJson("/trabalhadores/001/999999/permite/ponto"), Json({{"permite_ponto", ""}}));
}

TEST_F(WorkerRoutes, LiteralSegmentsOfThePeriodRoutesWinOverTheParameters) {
  // These literal paths are served by the period routes and are not read as parameters.
  EXPECT_TRUE(GetJson("/trabalhadores/periodos/aquisitivos/ferias").is_array());
  EXPECT_TRUE(GetJson("/trabalhadores/periodos/aquisitivos/licencas/premios").is_array());
  const Answer answer = Get("/trabalhadores/periodos/contratos");
  // An unknown CPF under /contratos answers an empty array, so this 404 shows that "periodos" was
  // taken as a literal segment. The body is the router's plain text, not the JSON error.
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "Not Found");
}

// Answers the first row whose key equals value, or JSON null when none does.
Json by_key(const Json& rows, const std::string& key, const Json& value) {
  for (const Json& row : rows) {
    if (row[key] == value) return row;
  }
  return nullptr;
}

std::vector<int> column_values(const Json& rows, const std::string& key) {
  std::vector<int> values;
  for (const Json& row : rows) values.push_back(row[key]);
  // Sorted so that the comparisons do not depend on the order in which the route answers rows.
  std::sort(values.begin(), values.end());
  return values;
}

TEST_F(WorkerRoutes, VacationPeriodsAreTheOpenOnesFromTheFirstYearWithTheirMovements) {
  // Filters on T.EMPRESA and T.REGISTRO, joined by ";", down to one worker.
  const std::string worker =
      "/trabalhadores/periodos/aquisitivos/ferias?fields=T.EMPRESA,eq,001;T.REGISTRO,eq,000101";
  const Json periods = GetJson(worker);
  // 10 is before the first year (2020), 13 is paid.
  EXPECT_EQ(column_values(periods, "codigo"), (std::vector<int>{11, 12}));
  const Json with_movements = by_key(periods, "codigo", 11);
  EXPECT_EQ(keys_of(with_movements),
            (std::vector<std::string>{"codigo", "aquisini", "aquisfim", "vencido", "pago",
                                      "diaspagtorestante", "movimentos"}));
  // Period 11 has two movements, each with the five listed keys. Period 12 has none, so it has no
  // movimentos key at all rather than an empty array.
  ASSERT_EQ(with_movements["movimentos"].size(), 2u);
  EXPECT_EQ(keys_of(with_movements["movimentos"][0]),
            (std::vector<std::string>{"gozoini", "gozofim", "gozodias", "diasabono", "pagtodias"}));
  EXPECT_FALSE(by_key(periods, "codigo", 12).contains("movimentos"));

  // Every worker's open periods, the dismissed one's left out.
  EXPECT_EQ(column_values(GetJson("/trabalhadores/periodos/aquisitivos/ferias"), "codigo"),
            (std::vector<int>{11, 12, 20}));

  // Deleting web parameter 66 brings back period 10, which shows that this row holds the
  // first-year limit.
  exec_payroll({"delete from QXBWEBPARAMS where ID = 66"});
  EXPECT_EQ(column_values(GetJson(worker), "codigo"), (std::vector<int>{10, 11, 12}));
}

TEST_F(WorkerRoutes, PremiumLeavePeriodsNestTheMovementsOfTheirOwnLicence) {
  const Json periods = GetJson(
      "/trabalhadores/periodos/aquisitivos/licencas/premios?fields=T.EMPRESA,eq,001;"
      "T.REGISTRO,eq,000101");
  EXPECT_EQ(column_values(periods, "item"), (std::vector<int>{1, 2}));  // 3 is cancelled
  const Json first = by_key(periods, "item", 1);
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"empresa", "registro", "item", "aquisini", "aquisfim",
                                      "vencido", "pago", "diasgozorestante", "movimentos"}));
  // 90 entitled, 30 + 15 enjoyed, 5 given back by the cancellation.
  EXPECT_EQ(first["diasgozorestante"], 50);
  // Only the licence's own movements are nested, items 1 and 2.
  EXPECT_EQ(column_values(first["movimentos"], "item"), (std::vector<int>{1, 2}));
  EXPECT_EQ(keys_of(first["movimentos"][0]),
            (std::vector<std::string>{"empresa", "registro", "item", "pagtomes", "pagtoano",
                                      "gozoini", "gozofim", "gozodias", "diasabono"}));
  const Json second = by_key(periods, "item", 2);
  // Item 2 is untouched: all 90 days are left and there is no movimentos key.
  EXPECT_EQ(second["diasgozorestante"], 90);
  EXPECT_FALSE(second.contains("movimentos"));
}

class WorkerService : public ::testing::Test {
 protected:
  WorkerService() {
    // The payroll database is prepared before the service is created.
    ensure_payroll_database();
    service_ = TServiceBase::Create<TServiceTrabalhador>(nullptr);
  }
  std::unique_ptr<TServiceTrabalhador> service_;
};

TEST_F(WorkerService, ResponsibleManagerIsTheWorkerNamedByTheSubdivision) {
  struct Case {
    std::string empresa, registro, email, manager, company;
  };
  const std::vector<Case> cases = {
      {"001", "000101", "gestora@vila.test", "000102", "001"},
      {"001", "000103", "", "", ""},  // the subdivision names no responsible
      {"002", "000201", "", "", ""},  // no subdivision
      {"001", "999999", "", "", ""},
  };
  // The manager is the worker the subdivision names, giving that worker's e-mail, REGISTRO and
  // company. All three answer an empty string when the subdivision names no one, the contract has
  // no subdivision or the contract is unknown.
  for (const Case& c : cases) {
    EXPECT_EQ(service_->GetEmailResponsavel(c.empresa, c.registro), c.email) << c.registro;
    EXPECT_EQ(service_->GetRegistroResponsavel(c.empresa, c.registro), c.manager) << c.registro;
    EXPECT_EQ(service_->GetEmpresaResponsavel(c.empresa, c.registro), c.company) << c.registro;
  }
}

TEST_F(WorkerService, NameIsUpperCasedWithItsAccentsAndPoliticalAgentIsCategory19) {
  // Accented letters are upper-cased too, and an unknown contract gives an empty name.
  EXPECT_EQ(service_->GetNome("001", "000101"), "JOÃO DA CONCEIÇÃO");
  EXPECT_EQ(service_->GetNome("001", "999999"), "");
  EXPECT_TRUE(service_->IsAgentePolitico("001", "000102"));
  EXPECT_FALSE(service_->IsAgentePolitico("001", "000101"));
  // An unknown contract is not a political agent.
  EXPECT_FALSE(service_->IsAgentePolitico("001", "999999"));
}

TEST(UpperCaseAccented, LatinLettersOfTheDatabaseCharacterSet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ação à vista", "AÇÃO À VISTA"},
      {"über ñandú", "ÜBER ÑANDÚ"},
      {"œuvre šíp žal ÿ", "ŒUVRE ŠÍP ŽAL Ÿ"},
      {"straße ÷ 2", "STRAßE ÷ 2"},
      {"JÁ É", "JÁ É"},
      {"", ""}};
  // ß has no single capital letter here and ÷ is not a letter, so both pass unchanged, as do
  // letters already in upper case and the empty string.
  for (const auto& [text, upper] : cases) EXPECT_EQ(upper_case_accented(text), upper) << text;
}

}  // namespace
}  // namespace qxb::testing
