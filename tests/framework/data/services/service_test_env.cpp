/*
 * Builds the two test databases on first use and drops them when the test program ends,
 * registering them with the connection manager under the definition names QXB_Pooled and
 * CONTROLE_FLUXO_POOLED. The payroll database is built from an empty template with the WIN1252
 * charset and the catalogue, detail and log DDL. The workflow database comes from the "fluxo"
 * template. The free functions all go through databases(), so whichever helper runs first creates
 * both. Each fixture calls reset_databases before seeding, and reset_databases deletes rows child
 * tables first so foreign keys never block it.
 */
#include "service_test_env.h"

#include <gtest/gtest.h>

#include "framework/context/Services.Base.Context.Horse.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::testing {

namespace {

// The constraint names PK_TIPO_TESTE, CK_TIPO_TESTE_VALOR, FK_ITEM_TESTE_TIPO and PK_ITEM_TESTE
// are what the services tests search the error texts for. LOG_TESTE's columns match TestLogStore's
// parameters.
const std::vector<std::string> kQxbDdl = {
    "CREATE TABLE TIPO_TESTE (CODIGO INTEGER NOT NULL, DESCRICAO VARCHAR(60) NOT NULL, "
    "VALOR NUMERIC(15,2), DTA_INC_TIP TIMESTAMP, DTA_ALT_TIP TIMESTAMP, "
    "LOGIN_INC_TIP VARCHAR(60), LOGIN_ALT_TIP VARCHAR(60), "
    "CONSTRAINT PK_TIPO_TESTE PRIMARY KEY (CODIGO), "
    "CONSTRAINT CK_TIPO_TESTE_VALOR CHECK (VALOR IS NULL OR VALOR >= 0))",
    "CREATE TABLE ITEM_TESTE (ID INTEGER NOT NULL, CODIGO INTEGER NOT NULL, NOME VARCHAR(40), "
    "CONSTRAINT PK_ITEM_TESTE PRIMARY KEY (ID), "
    "CONSTRAINT FK_ITEM_TESTE_TIPO FOREIGN KEY (CODIGO) REFERENCES TIPO_TESTE (CODIGO))",
    "CREATE TABLE LOG_TESTE (ID BIGINT, DATA DATE, HORA TIME, USUARIO VARCHAR(60), "
    "ACAO INTEGER, TABELA VARCHAR(60), JSON BLOB SUB_TYPE TEXT)",
    "CREATE SEQUENCE GEN_GR_LOG",
};

// Member order matters: both databases exist before the constructor registers their connection
// lines. AddIfMissing leaves a name already registered as it is.
struct Databases {
  TestDatabase qxb{kEmptyDatabase, "WIN1252", kQxbDdl};
  TestDatabase fluxo{"fluxo"};
  Databases() {
    db::ConnectionManager::Instance().AddIfMissing("QXB_Pooled", qxb.lines());
    db::ConnectionManager::Instance().AddIfMissing("CONTROLE_FLUXO_POOLED", fluxo.lines());
  }
};

// The definition names above are registered once per process, so the databases stay until the
// last test is over (while the data layer is still alive).
std::unique_ptr<Databases> g_databases;

Databases& databases() {
  if (!g_databases) g_databases = std::make_unique<Databases>();
  return *g_databases;
}

// Drops the databases after the last test, while the data layer still exists, rather than at
// static destruction.
class DropDatabases : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest&) override { g_databases.reset(); }
};

// Runs at static initialisation so the listener is in place before any test; gtest's listener list
// takes ownership of the pointer.
[[maybe_unused]] const bool g_listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DropDatabases);
  return true;
}();

// Every parameter name matches a placeholder in InsertSQL. The ignored prefix "DTA_" keeps
// DTA_INC_TIP and DTA_ALT_TIP out of the logged changes.
class TestLogStore : public ILogDataBase {
 public:
  explicit TestLogStore(bool broken) : broken_(broken) {}
  std::string InsertSQL() override {
    return std::string("insert into ") + (broken_ ? "LOG_INEXISTENTE" : "LOG_TESTE") +
           " (ID, DATA, HORA, USUARIO, ACAO, TABELA, JSON) "
           "values (:ID, :DATA, :HORA, :USUARIO, :ACAO, :TABELA, :JSON)";
  }
  std::string IdParamName() override { return "ID"; }
  std::string DateParamName() override { return "DATA"; }
  std::string TimeParamName() override { return "HORA"; }
  std::string ActionParamName() override { return "ACAO"; }
  std::string JSONParamName() override { return "JSON"; }
  std::string TableParamName() override { return "TABELA"; }
  std::string UserParamName() override { return "USUARIO"; }
  std::vector<std::string> IgnoredFieldNames() override { return {"DTA_"}; }

 private:
  bool broken_;
};

}  // namespace

// Calling databases() here creates both databases on first use. Rows go children first: ITEM_TESTE
// before TIPO_TESTE, and flags and rules before attributes and tables.
void reset_databases() {
  databases().qxb.exec(
      {"DELETE FROM ITEM_TESTE", "DELETE FROM TIPO_TESTE", "DELETE FROM LOG_TESTE"});
  databases().fluxo.exec({"DELETE FROM doc_atributo_obrigatorio_flag",
                          "DELETE FROM doc_atributo_obrigatorio", "DELETE FROM doc_filtro_atributo",
                          "DELETE FROM doc_dicionario_atributo",
                          "DELETE FROM doc_dicionario_tabela"});
}

void exec_qxb(const std::vector<std::string>& statements) { databases().qxb.exec(statements); }

void exec_fluxo(const std::vector<std::string>& statements) { databases().fluxo.exec(statements); }

// Opens its own pooled connection, so it sees only committed data. Fields are read in select
// order, and each is turned to text with AsString.
std::vector<std::vector<std::string>> rows_qxb(const std::string& sql) {
  db::Connection connection("QXB_Pooled");
  db::Query query(&connection);
  query.Open(sql);
  std::vector<std::vector<std::string>> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    std::vector<std::string> row;
    for (const auto& field : query.Fields()) row.push_back(field->AsString());
    rows.push_back(std::move(row));
  }
  return rows;
}

ILogDataBasePtr test_log_store(bool broken) { return std::make_shared<TestLogStore>(broken); }

// The context is built from *holder.request, and the holder owns that request, so a test must keep
// the holder alive while the service uses the context.
ContextHolder make_context(const std::map<std::string, std::string>& query,
                           std::optional<web::Json> payload) {
  ContextHolder holder;
  holder.request = std::make_unique<web::Request>();
  holder.request->query = query;
  holder.request->session = std::move(payload);
  holder.context = TServiceBaseContext::New(*holder.request);
  return holder;
}

// Built once and shared by every test; the keys are the session payload fields the context reads
// for user, name and host IP.
const web::Json& ana_payload() {
  static const web::Json payload = {
      {"user", "ana"}, {"name", "Ana Lima"}, {"x-hostip", "10.0.0.7"}};
  return payload;
}

}  // namespace qxb::testing
