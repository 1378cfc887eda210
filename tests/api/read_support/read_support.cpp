/*
 * Gives the read-route tests one payroll database per process and an in-process web application to
 * call. In each test, the first call to ensure_payroll_database loads kFixture and sets
 * g_used_by_this_test. Later calls in that test, including those made by exec_payroll, then leave
 * whatever the test has added. A gtest listener clears the flag as each test starts and drops the
 * database when the program ends. ReadApp loads the database, then serves requests built from a
 * target string through the module's middlewares, each under its own database budget, and copies
 * the result into an Answer.
 */
#include "tests/api/read_support/read_support.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/response/verdict.h"
#include "platform/db/deadline.h"
#include "platform/db/manager.h"
#include "platform/web/middlewares.h"
#include "tests/support/test_database.h"

namespace qxb::testing {

namespace {

// Worker 001/000101 (CPF 11111111111, "João da Conceição") has a second contract 001/000103 in
// the same company; 001/000102 (CPF 33333333333) is the manager of subdivision 1 and a political
// agent; 002/000201 and 002/000202 (CPF 22222222222) work for the pension institute; 001/000104
// was dismissed.
const std::vector<std::string> kFixture = {
    "insert into EMPRESA (CODIGO, NOME, IDENTIFICADOR, TIPO, ENDERECO, NUMERO, CIDADE, UF, CEP, "
    "FOTO) values ('001', 'Prefeitura de Vila Serena', '12345678000190', 1, 'Praça Central', "
    "'100', 'Vila Serena', 'SP', '01000000', x'89504E47')",
    "insert into EMPRESA (CODIGO, NOME, TIPO) values ('002', 'Instituto de Previdência', 3)",
    "insert into BANCOS (CODIGO, NOME) values ('001', 'Banco Um')",
    "insert into RACACOR (CODIGO, NOME) values ('1', 'Branca')",
    "insert into INSTRUCAO (CODIGO, NOME, RAIS) values ('07', 'Superior completo', '09')",
    "insert into QXBREV_TIPODEPEN (CODIGO, NOME) values ('01', 'Filho(a)')",
    "insert into QXBCURRICULO_LINGUAS (CODIGO, NOME) values (1, 'Inglês')",
    "insert into CAUSAS (CODIGO, NOME) values ('31', 'Afastamento por doença')",
    "insert into CODMOVSEFIP (ID, CODIGO, NOME, TIPO) values (1, 'P1', 'Doença', 'S')",
    "insert into TIPO_OCORRENCIA (ID, NOME) values (5, 'Falta')",
    "insert into TIPO_OCORRENCIA (ID, NOME) values (6, 'Atraso')",
    "insert into CARGOS (EMPRESA, CODIGO, NOME, CBO) values ('001', 1, 'Analista', '252105')",
    "insert into DIVISAO (EMPRESA, CODIGO, NOME) values ('001', 1, 'Secretaria de Saúde')",
    "insert into SUBDIVISAO (EMPRESA, CODIGO, NOME, REGISTRO) values ('001', 1, 'Posto Central', "
    "'000102')",
    "insert into SUBDIVISAO (EMPRESA, CODIGO, NOME) values ('001', 2, 'Almoxarifado')",
    "insert into VINCULO (EMPRESA, CODIGO, NOME, LPLICENCAPREMIO) values ('001', 1, 'Estatutário', "
    "'S')",
    "insert into VINCULO (EMPRESA, CODIGO, NOME, LPLICENCAPREMIO) values ('002', 1, 'CLT', 'N')",
    "insert into UNIDADE (EMPRESA, CODIGO, DEPDESPESA, NOMEUNIDADE) values ('001', 1, '02.01', "
    "'Saúde')",
    "insert into TRABALHADOR (EMPRESA, REGISTRO, MATRICULA, CONTRATO, NOME, SEXO, CPF, RACA, "
    "INSTRUCAO, DTNASCIMENTO, ALTURA, DTADMISSAO, CARGOATUAL, DIVISAO, SUBDIVISAO, VINCULO, "
    "PONTO_WEB_AUTORIZADO, EMAIL) values ('001', '000101', '101', '1', 'João da Conceição', 'M', "
    "'11111111111', '1', '07', '1980-05-17', 1.75, '2010-03-01', 1, 1, 1, 1, 'N', "
    "'joao@vila.test')",
    "insert into TRABALHADOR (EMPRESA, REGISTRO, MATRICULA, CONTRATO, NOME, CPF, RACA, DTADMISSAO, "
    "SUBDIVISAO, VINCULO, PONTO_WEB_AUTORIZADO, PTONUMCARTAO) values ('001', '000103', '101', "
    "'2', 'João da Conceição', '11111111111', '9', '2015-08-01', 2, 1, 'S', '5555')",
    "insert into TRABALHADOR (EMPRESA, REGISTRO, MATRICULA, CONTRATO, NOME, CPF, RACA, DTADMISSAO, "
    "SUBDIVISAO, CATSEFIP, EMAIL) values ('001', '000102', '102', '1', 'Maria Gestora', "
    "'33333333333', '1', '2005-01-10', 1, '19', 'gestora@vila.test')",
    "insert into TRABALHADOR (EMPRESA, REGISTRO, NOME, CPF, RACA, DTADMISSAO, SITUACAO) values "
    "('001', '000104', 'Pedro Desligado', '44444444444', '1', '2001-01-01', '6')",
    "insert into TRABALHADOR (EMPRESA, REGISTRO, NOME, CPF, RACA, DTADMISSAO, VINCULO, "
    "APOSENTADO, PENSIONISTA) values ('002', '000201', 'Ana Pensionista', '22222222222', '1', "
    "'1990-01-01', 1, 'N', 'S')",
    "insert into TRABALHADOR (EMPRESA, REGISTRO, NOME, CPF, RACA, DTADMISSAO, APOSENTADO) values "
    "('002', '000202', 'Ana Pensionista', '22222222222', '1', '1995-01-01', 'S')",
    "insert into APOSENTADOS (EMPRESA, REGISTRO, CAUSA) values ('001', '000101', '70')",
    "insert into DEPENDENTES (EMPRESA, REGISTRO, ITEM, NOME, DTNASC, PARENTESCO, LOCALNASCUF) "
    "values ('001', '000101', 1, 'Lia da Conceição', '2012-04-02', '01', 'SP')",
    "insert into DEPENDENTES (EMPRESA, REGISTRO, ITEM, NOME, PARENTESCO) values ('001', '000101', "
    "2, 'Rui da Conceição', '99')",
    "insert into CONTASTRABALHADOR (EMPRESA, REGISTRO, BANCO, ITEMAGENCIA, ITEMCONTA, "
    "ITEMCONVENIO, ITEM, AGENCIA, CONTA, DVCONTA) values ('001', '000101', '001', 1, 12, 0, 1, "
    "'1234', '98765', '0')",
    "insert into TRABCURRICULO_ENS_SUPERIOR (ID, CPF, CURSO) values (1, '11111111111', "
    "'Administração')",
    "insert into TRABCURRICULO_CURSO_EXTRA (ID, CPF, CURSO) values (2, '11111111111', 'Excel')",
    "insert into TRABCURRICULO_IDIOMA (ID, CPF, IDIOMA) values (3, '11111111111', 1)",
    "insert into EMPREGO_ANTERIOR (ID, CPF, DATAINI, DATAFIM, NOME) values (4, '11111111111', "
    "'2000-01-01', '2009-12-31', 'Padaria Boa Vista')",
    // The person's picture wins over the contract's; a null person's picture does not fall back.
    "insert into PESSOA_FOTOS (CPF, FOTO) values ('11111111111', x'424D0001FF00')",
    "insert into TRAB_FOTOS (EMPRESA, REGISTRO, FOTO) values ('001', '000101', x'424D0002')",
    "insert into TRAB_FOTOS (EMPRESA, REGISTRO, FOTO) values ('002', '000201', x'424D0003')",
    "insert into PESSOA_FOTOS (CPF, FOTO) values ('33333333333', null)",
    "insert into TRAB_FOTOS (EMPRESA, REGISTRO, FOTO) values ('001', '000102', x'424D0004')",
    // Payroll references: 1 January 2024 released; 2 February closed but not released; 3 a
    // vacation reference of December 2023 into which 000101's bases of reference 4 were carried.
    "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, DTPAGTO, SITUACAO, ENCERRADO, "
    "QXBWEB) values (1, '001', '2024', '01', '1', '2024-02-05', 1, 'S', 'S')",
    "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, DTPAGTO, SITUACAO, ENCERRADO, "
    "QXBWEB) values (2, '001', '2024', '02', '1', '2024-03-05', 1, 'S', 'N')",
    "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, DTPAGTO, SITUACAO, ENCERRADO, "
    "QXBWEB) values (3, '001', '2023', '12', '6', '2023-12-20', 1, 'S', 'S')",
    "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, DTPAGTO, SITUACAO, ENCERRADO, "
    "QXBWEB) values (4, '001', '2023', '11', '1', '2023-12-05', 1, 'S', 'N')",
    "insert into BASES (REFERENCIA, EMPRESA, REGISTRO, REFSALARIAL, DEPDESPESA, CARGO) values "
    "(1, '001', '000101', 'A-3', 1, 1)",
    "insert into BASES (REFERENCIA, EMPRESA, REGISTRO) values (2, '001', '000101')",
    "insert into BASES (REFERENCIA, EMPRESA, REGISTRO) values (3, '001', '000101')",
    "insert into BASES (REFERENCIA, EMPRESA, REGISTRO) values (4, '001', '000101')",
    "insert into BASES (REFERENCIA, EMPRESA, REGISTRO) values (1, '001', '000103')",
    "insert into BASES (REFERENCIA, EMPRESA, REGISTRO) values (3, '001', '000103')",
    "insert into BASES_FERIAS_GOZO (REFERENCIA, EMPRESA, REGISTRO, ITEM, REFERENCIA_POSTERIOR, "
    "EMPRESA_POSTERIOR, REGISTRO_POSTERIOR) values (4, '001', '000101', 1, 3, '001', '000101')",
    // Open references of the time clock: two windows hold 20/01/2024, the later-starting wins;
    // situation 1 is never answered.
    "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, SITUACAO, PRIMEIRO_DIA_FREQ, "
    "ULTIMO_DIA_FREQ) values (5, '001', '2024', '01', '1', 0, '2024-01-01', '2024-01-31')",
    "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, SITUACAO, PRIMEIRO_DIA_FREQ, "
    "ULTIMO_DIA_FREQ) values (6, '001', '2024', '02', '1', 0, '2024-01-16', '2024-02-15')",
    "insert into REFERENCIA (CODIGO, EMPRESA, ANO, MES, TIPO, SITUACAO, PRIMEIRO_DIA_FREQ, "
    "ULTIMO_DIA_FREQ) values (7, '001', '2024', '03', '1', 1, '2024-01-18', '2024-03-15')",
    "insert into HOLERITE_EVENTOS (EMPRESA, ANO, MES, TIPOREFERENCIA, DTPAGTO, REGISTRO, EVENTO, "
    "NOMEEVENTO, NATUREZA, REFHOLLERITH, VALOR) values ('001', '2024', '01', '1', '2024-02-05', "
    "'000101', 1, 'Salário', 'P', 30, 3000.00)",
    "insert into HOLERITE_EVENTOS (EMPRESA, ANO, MES, TIPOREFERENCIA, DTPAGTO, REGISTRO, EVENTO, "
    "NOMEEVENTO, NATUREZA, REFHOLLERITH, VALOR) values ('001', '2024', '01', '1', '2024-02-05', "
    "'000101', 2, 'INSS', 'D', 11, 330.00)",
    "insert into HOLERITE_EVENTOS (EMPRESA, ANO, MES, TIPOREFERENCIA, DTPAGTO, REGISTRO, EVENTO, "
    "NOMEEVENTO, NATUREZA, VALOR) values ('001', '2024', '01', '1', '2024-02-05', '000101', 3, "
    "'Base FGTS', null, 3000.00)",
    "insert into HOLERITE_RESUMO (EMPRESA, ANO, MES, TIPOREFERENCIA, DTPAGTO, REGISTRO, MSG1, "
    "VALORSALARIO, TOTAL_PROVENTOS, TOTAL_DESCONTOS, LIQUIDO) values ('001', '2024', '01', '1', "
    "'2024-02-05', '000101', 'Feliz aniversário', 3000.00, 3000.00, 330.00, 2670.00)",
    // Absences touching January 2024: an open sick leave, a vacation inside the month, a premium
    // leave around it; a vacation spanning the whole month is not listed.
    "insert into MOVTOSEFIP (EMPRESA, REGISTRO, ITEM, SITUACAO, RAIS, ID_SEFIP_SAI, DTINI) values "
    "('001', '000101', 1, '3', '31', 1, '2023-06-01')",
    "insert into QXBWEBPARAMS (ID, KEYNAME, KEYVALUE) values (66, 'ANO_INICIAL_FERIAS', '2020')",
    "insert into FERIAS (CODIGO, EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM, PAGO) values "
    "(10, '001', '000101', 1, '2019-01-01', '2019-12-31', 'N')",
    "insert into FERIAS (CODIGO, EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM, PAGO, "
    "DIASPAGTORESTANTE) values (11, '001', '000101', 2, '2022-01-01', '2022-12-31', 'N', 0)",
    "insert into FERIAS (CODIGO, EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM) values "
    "(12, '001', '000101', 3, '2023-01-01', '2023-12-31')",
    "insert into FERIAS (CODIGO, EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM, PAGO) values "
    "(13, '001', '000101', 4, '2021-01-01', '2021-12-31', 'S')",
    "insert into FERIAS (CODIGO, EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM) values "
    "(14, '001', '000104', 1, '2023-01-01', '2023-12-31')",
    "insert into FERIAS (CODIGO, EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM) values "
    "(20, '002', '000201', 1, '2023-01-01', '2023-12-31')",
    "insert into MOVTOFERIAS (EMPRESA, REGISTRO, FERIAS, ITEM, CODIGO_FERIAS, GOZOINI, GOZOFIM, "
    "GOZODIAS, PAGTODIAS) values ('001', '000101', 2, 1, 11, '2024-01-10', '2024-01-29', 20, 20)",
    "insert into MOVTOFERIAS (EMPRESA, REGISTRO, FERIAS, ITEM, CODIGO_FERIAS, GOZOINI, GOZOFIM, "
    "GOZODIAS, DIASABONO) values ('001', '000101', 2, 2, 11, '2023-12-20', '2024-02-10', 10, 0)",
    "insert into LICENCA_PREMIO (EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM, DIAS_DIREITO) "
    "values ('001', '000101', 1, '2015-01-01', '2019-12-31', 90)",
    "insert into LICENCA_PREMIO (EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM, DIAS_DIREITO) "
    "values ('001', '000101', 2, '2020-01-01', '2024-12-31', 90)",
    "insert into LICENCA_PREMIO (EMPRESA, REGISTRO, ITEM, AQUISINI, AQUISFIM, DIAS_DIREITO, "
    "CANCELADO) values ('001', '000101', 3, '2010-01-01', '2014-12-31', 90, 'S')",
    "insert into MOVTOLICENCAPREMIO (EMPRESA, REGISTRO, LICENCAPREMIO, ITEM, GOZOINI, GOZOFIM, "
    "GOZODIAS) values ('001', '000101', 1, 1, '2023-12-15', '2024-02-15', 30)",
    "insert into MOVTOLICENCAPREMIO (EMPRESA, REGISTRO, LICENCAPREMIO, ITEM, GOZOINI, GOZOFIM, "
    "GOZODIAS) values ('001', '000101', 1, 2, '2022-03-01', '2022-03-15', 15)",
    "insert into CANCELA_LICENCAPREMIO (EMPRESA, REGISTRO, LICENCAPREMIO, ITEMLICENCAPREMIO, "
    "DIAS_RESTANTES) values ('001', '000101', 1, 2, 5)",
    "insert into DIRFWEB (EMPRESA, CPF, EXERCICIO, PDF) values ('001', '11111111111', '2023', "
    "x'255044462D312E340A00FF')",
    "insert into DIRFWEB (EMPRESA, CPF, EXERCICIO, PDF) values ('001', '11111111111', '2024', "
    "x'25504446')",
    "insert into DIRFWEB (EMPRESA, CPF, EXERCICIO, PDF) values ('002', '22222222222', '2023', "
    "null)",
    // The time clock of 000101: three punches on two days; three days, the first with an
    // adjustment and a launched occurrence, the second with a launched and an assigned
    // occurrence of the same type.
    "insert into PONTO_WEB (EMPRESA, NSR, REGISTRO, DATAHORA, DATA_REFERENCIA) values ('001', 1, "
    "'000101', '2024-01-10 08:00:00', '2024-01-10')",
    "insert into PONTO_WEB (EMPRESA, NSR, REGISTRO, DATAHORA, DATA_REFERENCIA) values ('001', 2, "
    "'000101', '2024-01-10 12:00:00', '2024-01-10')",
    "insert into PONTO_WEB (EMPRESA, NSR, REGISTRO, DATAHORA, DATA_REFERENCIA) values ('001', 3, "
    "'000101', '2024-01-11 08:00:00', '2024-01-11')",
    "insert into PONTO_WEB (EMPRESA, NSR, REGISTRO, DATAHORA, DATA_REFERENCIA) values ('001', 4, "
    "'000103', '2024-01-11 09:00:00', '2024-01-11')",
    "insert into PONTO (CODIGO, EMPRESA, REGISTRO, DATA, ENTRADA1, SAIDA1) values (1, '001', "
    "'000101', '2024-01-10', '08:00', '12:00')",
    "insert into PONTO (CODIGO, EMPRESA, REGISTRO, DATA, ENTRADA1) values (2, '001', '000101', "
    "'2024-01-11', '08:00')",
    "insert into PONTO (CODIGO, EMPRESA, REGISTRO, DATA) values (3, '001', '000101', "
    "'2024-01-12')",
    "insert into PONTO_TRAB_ALTERACAO (ID, CODPONTO, TIPO, DATA_HORA, MOTIVO, STATUS, "
    "DATA_LANCAMENTO) values (1, 1, 1, '2024-01-10 17:00:00', 'Esqueci', 'P', "
    "'2024-01-10 18:30:00')",
    "insert into PONTO_TRAB_OCORRENCIA (ID, CODPONTO, TIPO_OCORRENCIA, STATUS, DATA_LANCAMENTO) "
    "values (1, 1, 6, 'P', '2024-01-10 18:31:00')",
    "insert into PONTO_TRAB_OCORRENCIA (ID, CODPONTO, TIPO_OCORRENCIA, STATUS, DATA_LANCAMENTO) "
    "values (2, 2, 5, 'P', '2024-01-11 18:00:00')",
    "insert into PONTO_TIPO_OCORRENCIA (ID, PONTO_ID, TIPO_OCORRENCIA_ID, INSERIDO_MANUAL) values "
    "(7, 2, 5, 'S')",
};

// The services open "QXB_Pooled", registered once per process: the database stays at one path
// and is made afresh there for every test that uses it.
std::unique_ptr<TestDatabase> g_database;
// True once kFixture has been loaded in the running test. While it is true,
// ensure_payroll_database does nothing, so a test, or a SetUp run again inside one test, can call
// exec_payroll or build a ReadApp repeatedly without losing its own rows; only OnTestStart clears
// it.
bool g_used_by_this_test = false;

// Attached to gtest's listener list so the per-test flag and the process-wide database follow the
// whole test run rather than any single fixture.
class FreshDatabasePerTest : public ::testing::EmptyTestEventListener {
  // Clearing at the start of each test, not at its end, means the next test's first call reloads
  // the fixture even when the previous test stopped midway.
  void OnTestStart(const ::testing::TestInfo&) override { g_used_by_this_test = false; }
  // After the last test, while the data layer is still alive.
  void OnTestProgramEnd(const ::testing::UnitTest&) override { g_database.reset(); }
};

// Runs during static initialization of this file, so the listener is attached before any test
// starts; Append hands ownership of the listener to gtest, and the bool only gives the lambda a
// place to run.
[[maybe_unused]] const bool g_listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDatabasePerTest);
  return true;
}();

}  // namespace

// On the first call in a process it creates the database and registers its connection lines under
// "QXB_Pooled"; AddIfMissing leaves an entry already under that name as it is. In later tests the
// existing database is reset instead, so the one registration keeps serving every test. Either way
// kFixture then runs and the flag is set.
void ensure_payroll_database() {
  // Second and later calls within one test return here, so rows a test inserts or deletes after
  // its first call stay until the next test.
  if (g_used_by_this_test) return;
  if (!g_database) {
    g_database = std::make_unique<TestDatabase>("qxb");
    // The lines come from the new database's own definition, so services that open the pooled name
    // reach this database.
    db::ConnectionManager::Instance().AddIfMissing(
        "QXB_Pooled", *db::ConnectionManager::Instance().Lines(g_database->definition()));
  } else {
    // Wipes what the previous test left before the fixture is loaded again.
    g_database->reset();
  }
  g_database->exec(kFixture);
  // Set only after the fixture ran: if exec throws, the flag stays false and the next call in the
  // same test resets and loads again.
  g_used_by_this_test = true;
}

// Goes through ensure_payroll_database first, so a test may run statements before it creates a
// ReadApp and they still land on top of the fixture; within one test successive calls accumulate.
void exec_payroll(const std::vector<std::string>& statements) {
  ensure_payroll_database();
  g_database->exec(statements);
}

// Parses with no callback and without throwing: a body that is not JSON yields a discarded value,
// which compares unequal to any expected object, so a test's comparison fails as an expectation
// instead of throwing.
web::Json Answer::json() const { return web::Json::parse(body, nullptr, false); }

// Loads the database before anything else, so a fixture holding a ReadApp member has kFixture in
// place before its SetUp runs. The prefix and both middlewares are set before the registries add
// their routes, and each registry is called once, in vector order.
ReadApp::ReadApp(const std::vector<std::function<void(web::App&)>>& registries) {
  ensure_payroll_database();
  app_.router().SetPrefix("/api/qxb");
  app_.Use(web::JsonBodies("UTF-8"));
  // The module's exception middleware, with its verdict on failures.
  app_.Use(web::HandleException(nullptr, AnswerFailure));
  // Each registry receives the same app_, so all routes share the prefix and the middlewares
  // installed above.
  for (const auto& registry : registries) registry(app_);
}

namespace {

// Splits the target at its first '?': "/x/limites?empresa=001&ano=2025" gives path "/x/limites"
// and query "empresa=001&ano=2025". With no '?', find returns npos, substr(0, npos) keeps the
// whole target as path and the query stays empty. A trailing '?' also gives an empty query.
// ParseQueryString runs in every case.
web::Request request_for(const std::string& method, const std::string& target) {
  web::Request request;
  request.method = method;
  const size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query_string = target.substr(question + 1);
  request.ParseQueryString();
  return request;
}

}  // namespace

// Same Handle path as Post, with no body and no headers.
Answer ReadApp::Get(const std::string& target) { return Handle(request_for("GET", target)); }

// The body is sent exactly as given and declared as application/json; the request is then moved
// into Handle, which takes it by value.
Answer ReadApp::Post(const std::string& target, const std::string& body) {
  web::Request request = request_for("POST", target);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  return Handle(std::move(request));
}

// Each call owns its Answer and its budget, so calls share nothing here except app_. Status,
// content type and body are copied into Answer's flat fields, and the whole response is kept so
// header() can read any header.
Answer ReadApp::Handle(web::Request request) {
  Answer answer;
  // As the module serves it: the request's database waits end by one deadline.
  const db::RequestBudget budget;
  // app_ writes straight into answer.response; failures handled by the exception middleware come
  // back here as ordinary responses.
  app_.Handle(request, answer.response);
  answer.status = answer.response.status;
  answer.content_type = answer.response.content_type;
  answer.body = answer.response.body;
  return answer;
}

}  // namespace qxb::testing
