/*
 * Tests how TConnectionFactory's targets build connection definitions from settings files and
 * register them with db::ConnectionManager, then read the registered lines back. Most targets read
 * a JSON file in the setup directory; others read files in the module folder. Passwords come from
 * QXB_DB_PASSWORD_* environment variables, and each definition also records which variable it
 * used. Definitions stay in the manager singleton from test to test, so tests that vary the
 * settings register under names made unique per process and case.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/Connection.Factory.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.IOUtils.h"
#include "platform/db/manager.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

using Lines = db::DefinitionLines;

// The settings files where the module would read them; each test writes its own.
class ConnectionFactoryTest : public ::testing::Test {
 protected:
  // Only the QXB and FLUXO passwords are set here; VORN is unset so the test that needs it sets it
  // itself.
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(setup_path()).parent_path());
    setenv("QXB_DB_PASSWORD_QXB", "pw-qxb", 1);
    setenv("QXB_DB_PASSWORD_FLUXO", "pw-fluxo", 1);
    unsetenv("QXB_DB_PASSWORD_VORN");
  }
  void TearDown() override {
    std::filesystem::remove(setup_path());
    std::filesystem::remove(module_file("setup.json"));
    std::filesystem::remove(module_file("tarvenisco.ini"));
  }

  static std::string setup_path() { return TIOUtils::GetSetupDirectory(); }
  static std::string module_file(const std::string& name) {
    return TIOUtils::GetApplicationPath() + name;
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Answers empty Lines for a name that is not defined, so a missing definition fails the
  // comparison instead of being dereferenced.
  static Lines lines_of(const std::string& name) {
    auto lines = db::ConnectionManager::Instance().Lines(name);
    return lines ? *lines : Lines{};
  }
  // Returns the thrown message, or "" when the call does not throw, so tests can compare exact
  // messages.
  static std::string error_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

// Some ports are numbers and others strings, both accepted; there is no bancoIntegrador, which the
// Integrador test relies on.
const char* full_setup = R"({
  "servidorQxb": "10.0.0.5", "portaQxb": 3050, "bancoQxb": "/dados/qxb.fdb",
  "servidorFluxo": "10.0.0.6", "portaFluxo": "3051", "bancoFluxo": "/dados/fluxo.fdb",
  "servidorKWF": "k1", "portaKWF": "1", "bancoKWF": "/k1.fdb",
  "servidorKwfLegacy": "k2", "portaKwfLegacy": "2", "bancoKwfLegacy": "/k2.fdb",
  "servidorLogKwf": "k3", "portaLogKwf": "3", "bancoLogKwf": "/k3.fdb",
  "servidorVorn": "v", "portaVorn": "3050", "bancoVorn": "/vorn",
  "servidorIntegrador": "i", "portaIntegrador": "1"
})";

TEST_F(ConnectionFactoryTest, QxbRegistersTheFixedLinesWithItsPassword) {
  write(setup_path(), full_setup);
  // QXB registers 14 fixed lines, its password taken from the environment and the variable named
  // in PasswordSource.
  auto target = TConnectionFactory::QXB();
  ASSERT_EQ(target->ConnectionDefName(), "QXB_Pooled");
  const Lines expected = {"DriverID=FB",
                          "Server=10.0.0.5",
                          "Port=3050",
                          "Database=/dados/qxb.fdb",
                          "User_Name=KDWQXB",
                          "Password=pw-qxb",
                          "Pooled=True",
                          "POOL_MaximumItems=1000",
                          "POOL_CleanupTimeout=60000",
                          "POOL_ExpireTimeout=60000",
                          "Protocol=TCPIP",
                          "CharacterSet=WIN1252",
                          "PasswordSource=QXB_DB_PASSWORD_QXB",
                          "CommandTimeout=60000"};
  // The lookup is in lower case while the definition is "QXB_Pooled", so the manager matches names
  // without regard to case.
  EXPECT_EQ(lines_of("qxb_pooled"), expected);
  std::unique_ptr<db::Connection> connection = target->NewConnection();
  EXPECT_EQ(connection->ConnectionDefName(), "QXB_Pooled");
  // NewConnection uses the same definition and does not connect.
  EXPECT_FALSE(connection->Connected());
}

TEST_F(ConnectionFactoryTest, ThePoolConcurrencyOfATargetIsAnOptionalSetting) {
  struct Case {
    std::string member;  // "" leaves the setting out
    std::string line;    // the line added, "" for none
    bool fails;
  };
  // A number or a numeric string adds one POOL_Concurrency line; zero or a word is refused with a
  // message naming conexoesFluxo, and nothing is registered.
  const Case cases[] = {{"", "", false},
                        {R"("conexoesFluxo": 6,)", "POOL_Concurrency=6", false},
                        {R"("conexoesFluxo": "12",)", "POOL_Concurrency=12", false},
                        {R"("conexoesFluxo": 0,)", "", true},
                        {R"("conexoesFluxo": "oito",)", "", true}};
  int n = 0;
  for (const Case& c : cases) {
    write(setup_path(),
          "{" + c.member + R"("servidorFluxo": "f", "portaFluxo": "1", "bancoFluxo": "/f.fdb"})");
    // A new name per case, since a name already registered is not read again.
    const std::string name = "Concurrency " + std::to_string(getpid()) + "-" + std::to_string(++n);
    std::string error = error_of([&] { TConnectionFactory::Fluxo(name)->ConnectionDefName(); });
    EXPECT_EQ(!error.empty(), c.fails) << c.member << ": " << error;
    if (c.fails) {
      EXPECT_NE(error.find("conexoesFluxo"), std::string::npos) << error;
      EXPECT_FALSE(db::ConnectionManager::Instance().IsDefined(name));
      continue;
    }
    Lines lines = lines_of(name);
    // The 13 fixed lines come first and CommandTimeout last, so what lies between is the optional
    // extra, empty when the setting is absent.
    Lines extra(lines.begin() + 13, lines.end() - 1);
    EXPECT_EQ(extra, c.line.empty() ? Lines{} : Lines{c.line}) << c.member;
  }
}

TEST_F(ConnectionFactoryTest, TheBoundOfEachDatabaseCallIsASetting) {
  struct Case {
    std::string member;  // "" leaves the setting out
    std::string line;    // the line added, "" when the setting is refused
  };
  // Absent or null keeps 60000; only a positive integer changes it; zero, a string or a fraction
  // is refused with a message naming timeoutComandoBanco.
  const Case cases[] = {{"", "CommandTimeout=60000"},
                        {R"("timeoutComandoBanco": null,)", "CommandTimeout=60000"},
                        {R"("timeoutComandoBanco": 2000,)", "CommandTimeout=2000"},
                        {R"("timeoutComandoBanco": 0,)", ""},
                        {R"("timeoutComandoBanco": "2000",)", ""},
                        {R"("timeoutComandoBanco": 1.5,)", ""}};
  int n = 0;
  for (const Case& c : cases) {
    write(setup_path(),
          "{" + c.member + R"("servidorFluxo": "f", "portaFluxo": "1", "bancoFluxo": "/f.fdb"})");
    const std::string name = "Call bound " + std::to_string(getpid()) + "-" + std::to_string(++n);
    std::string error = error_of([&] { TConnectionFactory::Fluxo(name)->ConnectionDefName(); });
    if (c.line.empty()) {
      EXPECT_NE(error.find("timeoutComandoBanco"), std::string::npos) << c.member << ": " << error;
      EXPECT_FALSE(db::ConnectionManager::Instance().IsDefined(name));
      continue;
    }
    EXPECT_EQ(error, "") << c.member;
    // The timeout is always the last line of the definition.
    EXPECT_EQ(lines_of(name).back(), c.line) << c.member;
  }
}

TEST_F(ConnectionFactoryTest, FluxoNameOverride) {
  write(setup_path(), full_setup);
  const std::string reports = testing::unique_name("Reports");
  const struct {
    std::string given;
    std::string registered;
  } cases[] = {{"", "CONTROLE_FLUXO_POOLED"},
               {"   ", "CONTROLE_FLUXO_POOLED"},
               {" " + reports, " " + reports}};
  for (const auto& c : cases) {
    EXPECT_EQ(TConnectionFactory::Fluxo(c.given)->ConnectionDefName(), c.registered);
    const Lines lines = lines_of(c.registered);
    ASSERT_EQ(lines.size(), 14u) << c.given;
    // The port comes from the string "3051", and the Fluxo target has its own user and character
    // set.
    EXPECT_EQ(lines[2], "Port=3051");
    EXPECT_EQ(lines[4], "User_Name=KDWPZX");
    EXPECT_EQ(lines[5], "Password=pw-fluxo");
    EXPECT_EQ(lines[11], "CharacterSet=utf8");
    EXPECT_EQ(lines[12], "PasswordSource=QXB_DB_PASSWORD_FLUXO");
  }
  // A named Fluxo definition has the same lines as the default one.
  EXPECT_EQ(lines_of(" " + reports), lines_of("CONTROLE_FLUXO_POOLED"));
}

TEST_F(ConnectionFactoryTest, RegisteredDefinitionIsNotReadAgain) {
  write(setup_path(), full_setup);
  const std::string name = testing::unique_name("Kept");
  ASSERT_EQ(TConnectionFactory::Fluxo(name)->ConnectionDefName(), name);
  // With the file gone the registered name still answers, NewConnection included, because the
  // settings are read only on first registration.
  std::filesystem::remove(setup_path());
  EXPECT_EQ(TConnectionFactory::Fluxo(name)->ConnectionDefName(), name);
  EXPECT_EQ(TConnectionFactory::Fluxo(name)->NewConnection()->ConnectionDefName(), name);
}

TEST_F(ConnectionFactoryTest, MissingFileFailsAndRegistersNothingUntilItAppears) {
  const std::string name = testing::unique_name("Late");
  // A missing file fails both calls with the path and "not found" and registers nothing; once the
  // file appears, the same name registers.
  EXPECT_EQ(error_of([&] { TConnectionFactory::Fluxo(name)->ConnectionDefName(); }),
            setup_path() + " not found");
  EXPECT_EQ(error_of([&] { TConnectionFactory::Fluxo(name)->NewConnection(); }),
            setup_path() + " not found");
  EXPECT_FALSE(db::ConnectionManager::Instance().IsDefined(name));
  write(setup_path(), full_setup);
  EXPECT_EQ(TConnectionFactory::Fluxo(name)->ConnectionDefName(), name);
}

TEST_F(ConnectionFactoryTest, SettingsThatAreNotAnObjectRegisterNothing) {
  const std::string name = testing::unique_name("Array");
  write(setup_path(), "[1]");
  // Settings that are a JSON array throw EInvalidCast; an object that lacks bancoFluxo fails with
  // a message naming that value.
  EXPECT_THROW(TConnectionFactory::Fluxo(name)->ConnectionDefName(), EInvalidCast);
  write(setup_path(), R"({"servidorFluxo":"x","portaFluxo":"1"})");
  EXPECT_EQ(error_of([&] { TConnectionFactory::Fluxo(name)->ConnectionDefName(); }),
            "Value 'bancoFluxo' not found");
  EXPECT_FALSE(db::ConnectionManager::Instance().IsDefined(name));
}

TEST_F(ConnectionFactoryTest, IntegradorHasItsOwnMessageForABadFile) {
  const std::string message =
      "O arquivo setup.json não está configurado corretamente com os dados para acesso a base de "
      "dados de empresas";
  // A missing file still gives the plain not-found message, while bad JSON, an array or a missing
  // bancoIntegrador all give this target's own message.
  EXPECT_EQ(error_of([] { TConnectionFactory::Integrador()->ConnectionDefName(); }),
            setup_path() + " not found");
  for (const char* text : {"{bad", "[1]", full_setup}) {  // full_setup lacks bancoIntegrador
    write(setup_path(), text);
    EXPECT_EQ(error_of([] { TConnectionFactory::Integrador()->ConnectionDefName(); }), message)
        << text;
  }
  EXPECT_FALSE(db::ConnectionManager::Instance().IsDefined("INTEGRADOR_Pooled"));
}

TEST_F(ConnectionFactoryTest, KwfAndKwfLegacyShareOneDefinition) {
  write(setup_path(), full_setup);
  // Both answer the same definition, reached below under the upper-case name; the log definition
  // is built from the LogKwf settings with its own character set and variable.
  EXPECT_EQ(TConnectionFactory::KWF("")->ConnectionDefName(), "KWF_Pooled");
  EXPECT_EQ(TConnectionFactory::KWFLegacy()->ConnectionDefName(), "KWF_POOLED");
  const Lines lines = lines_of("KWF_POOLED");
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[1], "Server=k1");
  EXPECT_EQ(lines[4], "User_Name=KDWKWF");
  EXPECT_EQ(lines[12], "PasswordSource=QXB_DB_PASSWORD_KWF");

  TConnectionKWFLegacy legacy;
  EXPECT_EQ(legacy.ConnectionDefNameLog(), "SYSTEM_POOLED");
  EXPECT_EQ(lines_of("SYSTEM_POOLED")[1], "Server=k3");
  EXPECT_EQ(lines_of("SYSTEM_POOLED")[11], "CharacterSet=NONE");
  EXPECT_EQ(lines_of("SYSTEM_POOLED")[12], "PasswordSource=QXB_DB_PASSWORD_KWFLEGACY");
  // This target reads its settings on every call, so a missing file fails a known definition.
  std::filesystem::remove(setup_path());
  EXPECT_EQ(error_of([&] { legacy.ConnectionDefName(); }), setup_path() + " not found");
  // KWF still answers without the file, since its definition was registered already.
  EXPECT_EQ(TConnectionFactory::KWF("")->ConnectionDefName(), "KWF_Pooled");
}

TEST_F(ConnectionFactoryTest, VornDefinitionPerFilteredYear) {
  write(setup_path(), full_setup);
  setenv("QXB_DB_PASSWORD_VORN", "pw-vorn", 1);
  // The slash of "2024/1" is dropped from the name but kept in the database path, and this target
  // has 15 lines, with SQLDialect=3 added.
  EXPECT_EQ(TConnectionFactory::VORN("2024/1")->ConnectionDefName(), "VORN_Pooled_20241");
  const Lines lines = lines_of("VORN_Pooled_20241");
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[3], "Database=/vorn/ARQ2024/1/VORN2024/1.FDB");
  EXPECT_EQ(lines[4], "User_Name=KDWVORN8");
  EXPECT_EQ(lines[5], "Password=pw-vorn");
  EXPECT_EQ(lines[11], "CharacterSet=WIN1252");
  EXPECT_EQ(lines[12], "SQLDialect=3");
  EXPECT_EQ(lines[13], "PasswordSource=QXB_DB_PASSWORD_VORN");
  // The database path still comes from bancoVorn and the year "2023"; neither "/other" nor "1"
  // shows up in the name or the path.
  EXPECT_EQ(TConnectionFactory::VORN("/other", "2023", "1")->ConnectionDefName(),
            "VORN_Pooled_2023");
  EXPECT_EQ(lines_of("VORN_Pooled_2023")[3], "Database=/vorn/ARQ2023/VORN2023.FDB");
}

TEST_F(ConnectionFactoryTest, ModuleFolderTargets) {
  // DadosPublicos reads setup.json in the module folder: 12 lines, and an empty password when its
  // variable is unset.
  write(module_file("setup.json"), R"({"servidorDadosPublicos":"pg","portaDadosPublicos":5432,
                                       "bancoDadosPublicos":"dados"})");
  // The ini has only an [OUTRA] section, so the Tarvenisco definition gets empty server, port and
  // database with its fixed user.
  write(module_file("tarvenisco.ini"), "[OUTRA]\nServer=x\n");
  unsetenv("QXB_DB_PASSWORD_DADOSPUBLICOS");
  EXPECT_EQ(TConnectionFactory::DadosPublicos()->ConnectionDefName(), "DadosPublicos_Pooled");
  const Lines pg = {"DriverID=PG",
                    "Server=pg",
                    "Port=5432",
                    "Database=dados",
                    "User_Name=postgres",
                    "Password=",
                    "Pooled=True",
                    "POOL_MaximumItems=100",
                    "POOL_CleanupTimeout=60000",
                    "POOL_ExpireTimeout=60000",
                    "CharacterSet=utf8",
                    "PasswordSource=QXB_DB_PASSWORD_DADOSPUBLICOS"};
  EXPECT_EQ(lines_of("DadosPublicos_Pooled"), pg);
  EXPECT_EQ(TConnectionFactory::Tarvenisco()->ConnectionDefName(), "T_ARVENISCO_POOLED");
  const Lines ini = lines_of("T_ARVENISCO_POOLED");
  ASSERT_EQ(ini.size(), 13u);
  EXPECT_EQ(ini[1], "Server=");
  EXPECT_EQ(ini[2], "Port=");
  EXPECT_EQ(ini[3], "Database=");
  EXPECT_EQ(ini[4], "User_Name=SYSDBA");
  // PushNotification names its missing ini in the module folder.
  EXPECT_EQ(error_of([] { TConnectionFactory::PushNotification()->ConnectionDefName(); }),
            module_file("pushnotification.ini") + " not found");
}

// Counts its reads of the settings, slowly, so that simultaneous first calls overlap.
class CountingFluxo : public TConnectionFluxo {
 public:
  CountingFluxo(const std::string& name, std::atomic<int>& reads)
      : TConnectionFluxo(name), reads_(reads) {}
  // Counts every read and sleeps 20 ms, so first calls made at the same time are still overlapping
  // when they reach the load.
  void LoadSettings(TConnectionSettings& settings) override {
    ++reads_;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TConnectionFluxo::LoadSettings(settings);
  }

 private:
  std::atomic<int>& reads_;
};

TEST_F(ConnectionFactoryTest, SimultaneousFirstCallsRegisterOnce) {
  write(setup_path(), full_setup);
  const std::string name = testing::unique_name("Together");
  std::atomic<int> reads{0};
  std::atomic<bool> go{false};
  std::vector<std::string> answers(50);
  std::vector<std::thread> threads;
  // Each thread spins until go is set, so all 50 call at nearly the same time.
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      answers[i] = CountingFluxo(name, reads).ConnectionDefName();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // A single read means one first call loaded and registered while the others waited for it and
  // got the same name.
  EXPECT_EQ(reads, 1);
  for (const auto& answer : answers) EXPECT_EQ(answer, name);
}

TEST_F(ConnectionFactoryTest, NewHasNoDefinition) {
  // A bare target has no definition and answers an empty name.
  EXPECT_EQ(TConnectionFactory::New()->ConnectionDefName(), "");
}

// The targets that the settings point at a server and that lack their password variable, each
// variable once; a blank server (the embedded engine) and a password given name none.
TEST_F(ConnectionFactoryTest, UnsetPasswordsNameTheTargetsTheSettingsPointAtAServer) {
  // The variables these targets use are cleared first, so only the two set below are present.
  for (const char* target : {"PZX", "LZD", "EMAIL", "TARVENISCO", "GOM", "SIMPLESNACIONAL"})
    unsetenv(("QXB_DB_PASSWORD_" + std::string(target)).c_str());
  // A password set to an empty string still counts as unset, while the one with a value is not
  // listed.
  setenv("QXB_DB_PASSWORD_EMAIL", "", 1);
  setenv("QXB_DB_PASSWORD_GOM", "pw-gom", 1);
  auto names = [] {
    std::vector<std::string> out;
    for (const auto& unset : TConnectionFactory::UnsetPasswords())
      out.push_back(unset.variable + " " + unset.setting);
    return out;
  };
  // With no settings files nothing is listed.
  EXPECT_EQ(names(), std::vector<std::string>{}) << "no settings file";
  // Blank servers, as for Fluxo and Agendamento, and the object given for Vorn are not listed; the
  // two LZD settings share one variable, listed once under servidorAnxLzd.
  write(setup_path(), R"({
    "servidorQxb": "db1", "servidorPzx": "db1", "servidorFluxo": "",
    "servidorEmail": "db2", "servidorGom": "db3", "servidorAgendamento": " ",
    "servidorAnxLzd": "db4", "servidorLogLzd": "db4", "servidorVorn": {}
  })");
  write(module_file("tarvenisco.ini"), "[CONNECTION]\nServer=db5\n");
  write(module_file("setup.json"), R"({"servidorSimplesNacional": ""})");
  const std::vector<std::string> expected = {
      "QXB_DB_PASSWORD_PZX servidorPzx", "QXB_DB_PASSWORD_EMAIL servidorEmail",
      "QXB_DB_PASSWORD_LZD servidorAnxLzd", "QXB_DB_PASSWORD_TARVENISCO tarvenisco.ini"};
  EXPECT_EQ(names(), expected);
  // An unreadable JSON file drops every target read from it, while the ini target is still listed.
  write(setup_path(), "not json");
  EXPECT_EQ(names(), std::vector<std::string>{"QXB_DB_PASSWORD_TARVENISCO tarvenisco.ini"});
  // The two variables set by this test are cleared again so later tests do not see them.
  unsetenv("QXB_DB_PASSWORD_EMAIL");
  unsetenv("QXB_DB_PASSWORD_GOM");
}

}  // namespace
}  // namespace qxb
