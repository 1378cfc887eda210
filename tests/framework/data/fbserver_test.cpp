// The connection targets against the private Firebird server of tests/fbserver over TCP. The
// server's address, databases and passwords come from the environment its start script writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/data/Connection.Factory.h"
#include "framework/data/DataSet.Factory.h"
#include "framework/data/Generator.Factory.h"
#include "framework/utils/Utils.IOUtils.h"
#include "platform/db/query.h"

namespace qxb {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class FbServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (env("QXB_FBSERVER_PORT").empty()) return;
    const std::string host = env("QXB_FBSERVER_HOST");
    const std::string port = env("QXB_FBSERVER_PORT");
    web::Json setup = {{"servidorQxb", host},
                       {"portaQxb", std::stoi(port)},
                       {"bancoQxb", env("QXB_FBSERVER_DB_QXB")},
                       {"servidorPzx", host},
                       {"portaPzx", port},
                       {"bancoPzx", env("QXB_FBSERVER_DB_PZX")},
                       {"servidorFluxo", host},
                       {"portaFluxo", port},
                       {"bancoFluxo", env("QXB_FBSERVER_DB_FLUXO")}};
    const std::filesystem::path path = TIOUtils::GetSetupDirectory();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << setup.dump();
  }
  void SetUp() override {
    if (env("QXB_FBSERVER_PORT").empty()) {
      GTEST_SKIP() << "no test server: run tests/fbserver/start.sh and source its env file";
    }
  }
};

TEST_F(FbServerTest, TargetsOpenTheirDatabasesAsTheirUsers) {
  const struct {
    TConnectionFactory::Ptr target;
    const char* user;
    const char* table;
  } cases[] = {{TConnectionFactory::QXB(), "KDWQXB", "BANCOS"},
               {TConnectionFactory::PZX(), "KDWPZX", "gr_processos_servidor"},
               {TConnectionFactory::Fluxo(""), "KDWPZX", "doc_dicionario_tabela"}};
  for (const auto& c : cases) {
    std::unique_ptr<db::Connection> connection = c.target->NewConnection();
    db::Query query(connection.get());
    query.Open(std::string("select current_user as usuario, (select count(*) from ") + c.table +
               ") as linhas from rdb$database");
    EXPECT_EQ(query.FieldByName("usuario").AsString(), c.user) << c.table;
    EXPECT_GE(query.FieldByName("linhas").AsInteger(), 0) << c.table;
  }
}

TEST_F(FbServerTest, AccentsAndGeneratorsOverTcp) {
  std::unique_ptr<db::Connection> connection = TConnectionFactory::QXB()->NewConnection();
  auto factory = TDataSetFactory::GetInstance(connection.get());
  ASSERT_TRUE(factory->Exec("delete from BANCOS where CODIGO = '341'"));
  db::Query* insert = factory->NewQuery(true);
  insert->SQL().SetText("insert into BANCOS (CODIGO, NOME) values (:CODIGO, :NOME)");
  insert->ParamByName("CODIGO").SetValue("341");
  insert->ParamByName("NOME").SetValue("Itaú Unibanco São Paulo");
  insert->ExecSQL();
  db::Query* read = factory->Open("select NOME from BANCOS where CODIGO = '341'", true);
  EXPECT_EQ(read->FieldByName("NOME").AsString(), "Itaú Unibanco São Paulo");

  auto generator = TGenIdFactory::GetInstance(connection.get())->Generator("GEN_GR_LOG");
  const int64_t before = generator->CurrentValue();
  EXPECT_EQ(generator->NextValue(5), before + 5);
}

TEST_F(FbServerTest, WrongPasswordFailsWithoutShowingIt) {
  const std::string definition = "WRONG_PASSWORD_" + std::to_string(getpid());
  db::ConnectionManager::Instance().AddIfMissing(
      definition, db::DefinitionLines{"DriverID=FB", "Server=" + env("QXB_FBSERVER_HOST"),
                                      "Port=" + env("QXB_FBSERVER_PORT"),
                                      "Database=" + env("QXB_FBSERVER_DB_QXB"), "User_Name=KDWQXB",
                                      "Password=not-the-password-42", "CharacterSet=WIN1252"});
  db::Connection connection(definition);
  try {
    connection.Open();
    FAIL() << "a wrong password must be refused";
  } catch (const db::DbError& e) {
    EXPECT_EQ(std::string(e.what()).find("not-the-password-42"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qxb
