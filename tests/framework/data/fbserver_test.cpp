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

// Returns "" for an unset variable, so the empty() checks below treat unset and blank alike.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class FbServerTest : public ::testing::Test {
 protected:
  // Runs once before the suite, writing the setup JSON at GetSetupDirectory's path with server,
  // port and database for the QXB, PZX and Fluxo targets from the environment. The QXB port goes
  // in as a number and the others as strings, so both forms are exercised. Without the port
  // variable it writes nothing, and every test skips in SetUp.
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
    // The parent folder may not exist yet, and ofstream does not create folders.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << setup.dump();
  }
  void SetUp() override {
    if (env("QXB_FBSERVER_PORT").empty()) {
      GTEST_SKIP() << "no test server: run tests/fbserver/start.sh and source its env file";
    }
  }
};

// Each target must connect as its own user: PZX and Fluxo both use KDWPZX, but on different
// databases. Counting the rows of a table known to each database checks that the expected database
// was opened and can be read.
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

// Accented text goes in through a parameter and comes back unchanged over TCP. The delete first
// lets reruns avoid a duplicate key. NextValue(5) advances the sequence by five and returns the
// new value.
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
  // The name is unique per process, so AddIfMissing does not find and keep a definition registered
  // by another run.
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
    // The password must not appear in the error text.
    EXPECT_EQ(std::string(e.what()).find("not-the-password-42"), std::string::npos) << e.what();
  }
}

// A target whose password the server refuses (the password changed on the server, the web server
// started with the old one): the first refused login names the target's variable on standard
// error, once, and never the password; a target whose password is right names nothing.
TEST_F(FbServerTest, ARefusedLoginNamesThePasswordVariableOnce) {
  // The right password is saved before the loop overwrites the variable, so it can be put back
  // after each registration.
  const std::string right = env("QXB_DB_PASSWORD_FLUXO");
  const std::string old_password = "old-pass-" + std::to_string(getpid());
  const struct {
    const char* kind;
    std::string password;
    bool named;
  } cases[] = {{"the old password", old_password, true}, {"the right password", right, false}};
  int n = 0;
  for (const auto& c : cases) {
    // The target is registered while the variable holds the case's password, and the right one is
    // restored right after. A target registered with the old password therefore stays refused
    // although the environment is right again.
    setenv("QXB_DB_PASSWORD_FLUXO", c.password.c_str(), 1);
    // A distinct name per case and process makes each case register a new definition instead of
    // reusing an earlier one.
    auto target = TConnectionFactory::Fluxo("PASSWORD_CHANGED_" + std::to_string(getpid()) + "_" +
                                            std::to_string(++n));
    target->ConnectionDefName();  // registered with the password of the moment
    setenv("QXB_DB_PASSWORD_FLUXO", right.c_str(), 1);
    ::testing::internal::CaptureStderr();
    int refused = 0;
    // All three attempts are refused, which tests that the notice still appears only once.
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<db::Connection> connection = target->NewConnection();
      try {
        connection->Open();
      } catch (const db::DbError& e) {
        ++refused;
        EXPECT_NE(std::string(e.what()).find("Your user name and password are not defined"),
                  std::string::npos)
            << e.what();
      }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, c.named ? 3 : 0) << c.kind;
    EXPECT_EQ(err.find(old_password), std::string::npos) << err;
    if (!c.named) {
      EXPECT_EQ(err, "") << c.kind;
      continue;
    }
    // The expected line names the user, the host/port:database, the server's message and the
    // variable. Matching the whole captured stderr shows it was written exactly once.
    EXPECT_EQ(err, "qxb: the database server refused the login of KDWPZX to " +
                       env("QXB_FBSERVER_HOST") + "/" + env("QXB_FBSERVER_PORT") + ":" +
                       env("QXB_FBSERVER_DB_FLUXO") +
                       " (Your user name and password are not defined. Ask your database "
                       "administrator to set up a Firebird login.): the password was taken from "
                       "QXB_DB_PASSWORD_FLUXO\n")
        << c.kind;
  }
}

}  // namespace
}  // namespace qxb
