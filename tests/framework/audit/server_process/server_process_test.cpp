/*
 * Tests a recorder of server jobs kept in the gr_processos_servidor table. Start inserts a row in
 * the processing state and answers its id, Finish marks the row finished or failed, and
 * GetReportFile checks a row and its file before answering the path. A static clean-up fails this
 * module's leftover rows. Each fixture owns a test database, and rows are read back on a separate
 * connection, so only committed data is seen. The clean-up tests write a settings file and a log
 * file under the application's directories and remove both around each test. They need a process
 * in which the PZX pooled connection is not yet defined.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/audit/Server.Process.Impl.h"
#include "framework/utils/Utils.IOUtils.h"
#include "platform/db/connection.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;

// Stored columns of one job row. Nullable columns are optionals so tests can tell null from empty
// text, and -1 in tipo and status is only the unread default.
struct Row {
  std::optional<std::string> descricao;
  int tipo = -1;
  int status = -1;
  std::optional<std::string> caminho;
  std::optional<std::string> erro;
  std::string login;
  std::optional<int64_t> cod_log;
  std::string origem;
};

// Maps a null column to nullopt, so null and empty text stay distinct in comparisons.
std::optional<std::string> text_or_null(const db::Field& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsString();
}

// Runs the call and answers the what() text of any std::exception it throws, or "" when it returns
// normally; other exception types propagate.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class ServerProcessTest : public ::testing::Test {
 protected:
  // connection_ is built from database_, which is declared first and so constructed first;
  // swapping the two members would build the connection from an unconstructed database.
  ServerProcessTest() : connection_(database_.definition()) {}

  // Reads one row by id on a new connection, so rows still inside connection_'s open transaction
  // are not visible. Answers nullopt when no row has that id.
  std::optional<Row> row(int64_t id) {
    db::Connection reader(database_.definition());
    db::Query query(&reader);
    query.SQL().SetText(
        "select descricao_prs, tipo_prs, status_prs, caminho_relatorio_prs, erro_prs, "
        "login_inc_prs, cod_log_prs, origem_prs from gr_processos_servidor where cod_prs = :id");
    query.ParamByName("id").SetValue(id);
    query.Open();
    if (query.IsEmpty()) return std::nullopt;
    Row result;
    result.descricao = text_or_null(query.FieldByName("descricao_prs"));
    result.tipo = query.FieldByName("tipo_prs").AsInteger();
    result.status = query.FieldByName("status_prs").AsInteger();
    result.caminho = text_or_null(query.FieldByName("caminho_relatorio_prs"));
    result.erro = text_or_null(query.FieldByName("erro_prs"));
    result.login = query.FieldByName("login_inc_prs").AsString();
    // cod_log_prs is read only when it is not null, which keeps a null log id distinct from 0.
    if (!query.FieldByName("cod_log_prs").IsNull()) {
      result.cod_log = query.FieldByName("cod_log_prs").AsLargeInt();
    }
    result.origem = query.FieldByName("origem_prs").AsString();
    return result;
  }

  testing::TestDatabase database_{"pzx"};
  db::Connection connection_;
};

// Each Start overload must insert a row with status 0, no error, the login given to New, the
// module's origin and a larger id than the previous start.
TEST_F(ServerProcessTest, StartStoresTheJobProcessing) {
  const auto process = TServerProcess::New(&connection_, "maria.souza");
  struct Case {
    const char* name;
    std::function<int64_t()> start;
    int tipo;
    std::optional<std::string> caminho;
    std::optional<std::string> descricao;
    std::optional<int64_t> cod_log;
  } cases[] = {
      {"kind only", [&] { return process->Start(TTipoProcessoServidor::Calculo); }, 1, std::nullopt,
       std::nullopt, std::nullopt},
      {"path only is a report", [&] { return process->Start("/tmp/folha.pdf"); }, 0,
       "/tmp/folha.pdf", std::nullopt, std::nullopt},
      {"kind and path",
       [&] { return process->Start(TTipoProcessoServidor::Arquivo, "/tmp/a.zip"); }, 3,
       "/tmp/a.zip", std::nullopt, std::nullopt},
      {"blanks are null, log id 0 is null",
       [&] {
         // A blank path and a blank description are stored as null, log id 0 becomes null, and
         // Importacao is stored as tipo 2.
         return process->Start({TTipoProcessoServidor::Importacao, "   ", " \t", 0});
       },
       2, std::nullopt, std::nullopt, std::nullopt},
      {"texts untrimmed, negative log id is null",
       [&] {
         // Texts with spaces around them are kept as given. Relatorio is stored as tipo 0, the
         // same as a start with only a path, and the negative log id -4 becomes null.
         return process->Start({TTipoProcessoServidor::Relatorio, " r.pdf ", " Folha ", -4});
       },
       0, " r.pdf ", " Folha ", std::nullopt},
      {"positive log id kept",
       [&] {
         // An empty path is stored as null, while a positive log id such as 77 is kept.
         return process->Start({TTipoProcessoServidor::Calculo, "", "Cálculo", 77});
       },
       1, std::nullopt, "Cálculo", 77},
  };
  int64_t previous = 0;
  for (const Case& c : cases) {
    const int64_t id = c.start();
    EXPECT_GT(id, previous) << c.name;
    previous = id;
    const auto stored = row(id);
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->tipo, c.tipo) << c.name;
    EXPECT_EQ(stored->status, 0) << c.name;
    EXPECT_EQ(stored->caminho, c.caminho) << c.name;
    EXPECT_EQ(stored->descricao, c.descricao) << c.name;
    EXPECT_EQ(stored->cod_log, c.cod_log) << c.name;
    EXPECT_EQ(stored->erro, std::nullopt) << c.name;
    EXPECT_EQ(stored->login, "maria.souza") << c.name;
    // origem is passed to neither New nor Start; the clean-up test relies on this module name to
    // tell its own rows from others.
    EXPECT_EQ(stored->origem, "framework_audit_server_process_test") << c.name;
  }
}

// Inside the caller's open transaction Start neither commits nor ends it. With no transaction
// open, Start leaves none open and its row is committed.
TEST_F(ServerProcessTest, TheCallersTransactionIsLeftToTheCaller) {
  const auto process = TServerProcess::New(&connection_, "u");
  connection_.StartTransaction();
  const int64_t started = process->Start(TTipoProcessoServidor::Relatorio);
  EXPECT_TRUE(connection_.InTransaction());
  // row() reads on a separate connection, so the uncommitted insert is not visible yet; after
  // Rollback it is gone.
  EXPECT_FALSE(row(started)) << "committed inside the caller's transaction";
  connection_.Rollback();
  EXPECT_FALSE(row(started));

  const int64_t own = process->Start(TTipoProcessoServidor::Relatorio);
  EXPECT_FALSE(connection_.InTransaction());
  connection_.StartTransaction();
  // Finish inside a transaction that is then rolled back leaves the committed row at status 0.
  process->Finish("falhou", own);
  connection_.Rollback();
  EXPECT_EQ(row(own)->status, 0);
}

// Finish is called repeatedly on one row. Text with any non-blank character sets status 2 and is
// stored untrimmed. Blank or empty text sets status 1 and clears an earlier error back to null.
TEST_F(ServerProcessTest, FinishSetsFinishedOrFailed) {
  const auto process = TServerProcess::New(&connection_, "u");
  const int64_t id = process->Start(TTipoProcessoServidor::Relatorio);
  struct Case {
    std::string error;
    int status;
    std::optional<std::string> erro;
  } cases[] = {
      {" Disco cheio ", 2, " Disco cheio "},
      {"  ", 1, std::nullopt},  // over the earlier error
      {"Falha na geração", 2, "Falha na geração"},
      {"", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    process->Finish(c.error, id);
    const auto stored = row(id);
    EXPECT_EQ(stored->status, c.status) << "'" << c.error << "'";
    EXPECT_EQ(stored->erro, c.erro) << "'" << c.error << "'";
  }
}

TEST_F(ServerProcessTest, GetReportFileChecksRowStateAndFileInThatOrder) {
  const auto process = TServerProcess::New(&connection_, "u");
  const fs::path folder = fs::temp_directory_path() / testing::unique_name("qxb-report");
  fs::create_directories(folder);
  const std::string present = (folder / "present.pdf").string();
  const std::string deleted = (folder / "deleted.pdf").string();
  // Only present.pdf is created. deleted.pdf is never written, so its row points at a missing
  // file.
  std::ofstream(present) << "%PDF";

  const int64_t processing = process->Start(present);
  const int64_t finished_deleted = process->Start(deleted);
  process->Finish("", finished_deleted);
  const int64_t finished_no_path = process->Start(TTipoProcessoServidor::Arquivo);
  process->Finish("", finished_no_path);
  const int64_t failed_present = process->Start(present);
  process->Finish("erro", failed_present);

  struct Case {
    int64_t id;
    std::string error;
  } cases[] = {
      {finished_no_path + 1000, "Nenhum processo encontrado com o código informado."},
      {processing, "O processo informado não terminou de ser processado."},
      {finished_deleted, "Nenhum arquivo gerado."},
      {finished_no_path, "Nenhum arquivo gerado."},
  };
  // Each case expects the exact message text; an id 1000 past the last start has no row.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { process->GetReportFile(c.id); }), c.error) << c.id;
  }
  // A row that failed with an error still answers its path when the file exists; of the states
  // tested, only the processing row is rejected for its state.
  EXPECT_EQ(process->GetReportFile(failed_present), present);
  fs::remove_all(folder);
}

// 9007199254740993 is above 2^53, beyond exact double precision, so the dump shows that the id is
// kept as an integer.
TEST_F(ServerProcessTest, ToJSONHoldsTheIdAsANumber) {
  EXPECT_EQ(TServerProcess::New(&connection_, "u")->ToJSON(9007199254740993).dump(),
            R"({"idProcess":9007199254740993})");
}

// The load-time clean-up reads the PZX target, whose definition the process registers once;
// ctest runs every test in a process of its own, so each of these meets a fresh registry.
class CleanupTest : public ::testing::Test {
 public:
  // A defined PZX_Pooled means the one-time registration has already happened in this process, and
  // this clean-up test cannot run here, so it is skipped.
  void SetUp() override {
    if (db::ConnectionManager::Instance().IsDefined("PZX_Pooled")) {
      GTEST_SKIP() << "needs a process of its own (run through ctest)";
    }
    // Settings and log files are removed before and after each test, so a run neither sees nor
    // leaves files from another test.
    fs::remove(setup_path_);
    fs::remove(log_path_);
  }
  void TearDown() override {
    fs::remove(setup_path_);
    fs::remove(log_path_);
  }

  // Writes a settings JSON with an empty server and port and the given database file path as
  // bancoPzx.
  void write_setup(const std::string& database) {
    fs::create_directories(fs::path(setup_path_).parent_path());
    std::ofstream(setup_path_) << R"({"servidorPzx": "", "portaPzx": "", "bancoPzx": ")" << database
                               << R"("})";
  }

  // Splits the log on CR LF only. A trailing piece without CR LF is kept with "<no CR LF>"
  // appended, so a missing terminator fails the comparisons. An empty or absent file yields no
  // lines.
  std::vector<std::string> log_lines() {
    std::ifstream file(log_path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> lines;
    const std::string all = text.str();
    for (size_t at = 0; at < all.size();) {
      const size_t end = all.find("\r\n", at);
      if (end == std::string::npos) {
        lines.push_back(all.substr(at) + "<no CR LF>");
        break;
      }
      lines.push_back(all.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  const std::string setup_path_ = TIOUtils::GetSetupDirectory();
  // The log path is the application path plus logs/server-process.log, read back by log_lines and
  // checked for absence after a successful clean-up.
  const std::string log_path_ = TIOUtils::GetApplicationPath() + "logs/server-process.log";
};

// Seeds five rows. Only the status-0 rows with this module's origin (ids 1 and 2) must become
// status 2 with the restart message. The finished, previously failed and other-origin rows stay
// unchanged, and a successful run writes no log file.
TEST_F(CleanupTest, FailsOnlyThisModulesProcessingRows) {
  testing::TestDatabase database("pzx");
  write_setup(database.path());
  db::Connection connection(database.definition());
  connection.ExecSQL(
      "insert into gr_processos_servidor (cod_prs, tipo_prs, status_prs, login_inc_prs, erro_prs,"
      " origem_prs) values (1, 0, 0, 'ana', null, 'framework_audit_server_process_test')");
  connection.ExecSQL(
      "insert into gr_processos_servidor (cod_prs, tipo_prs, status_prs, login_inc_prs, erro_prs,"
      " origem_prs) values (2, 1, 0, 'bruno', null, 'framework_audit_server_process_test')");
  connection.ExecSQL(
      "insert into gr_processos_servidor (cod_prs, tipo_prs, status_prs, login_inc_prs, erro_prs,"
      " origem_prs) values (3, 0, 1, 'ana', null, 'framework_audit_server_process_test')");
  connection.ExecSQL(
      "insert into gr_processos_servidor (cod_prs, tipo_prs, status_prs, login_inc_prs, erro_prs,"
      " origem_prs) values (4, 0, 2, 'ana', 'antigo', 'framework_audit_server_process_test')");
  connection.ExecSQL(
      "insert into gr_processos_servidor (cod_prs, tipo_prs, status_prs, login_inc_prs, erro_prs,"
      " origem_prs) values (5, 0, 0, 'ana', null, 'outro.so')");

  TServerProcess::FinishProcessOrigem();
  // The rows are read only after WaitFinishProcessOrigem returns.
  TServerProcess::WaitFinishProcessOrigem();

  db::Query query(&connection);
  query.Open("select cod_prs, status_prs, erro_prs from gr_processos_servidor order by cod_prs");
  std::vector<std::string> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    rows.push_back(query.FieldByName("cod_prs").AsString() + " " +
                   query.FieldByName("status_prs").AsString() + " " +
                   (query.FieldByName("erro_prs").IsNull()
                        ? std::string("null")
                        : query.FieldByName("erro_prs").AsString()));
  }
  const std::string restart = kServerProcessRestartMessage;
  EXPECT_EQ(rows, (std::vector<std::string>{"1 2 " + restart, "2 2 " + restart, "3 1 null",
                                            "4 2 antigo", "5 0 null"}));
  EXPECT_FALSE(fs::exists(log_path_));
}

// "dd/mm/yyyy hh:nn:ss: " and a message.
bool stamped(const std::string& line) {
  // Each '0' in the pattern accepts any digit, and every other character must match exactly. The
  // line must be longer than the pattern, so a stamp with no message fails; "01/01/2020 10:00:00:
  // anterior" passes.
  const std::string shape = "00/00/0000 00:00:00: ";
  if (line.size() <= shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast to unsigned char is needed because isdigit is undefined for negative char values.
    if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
      return false;
  }
  return true;
}

// One way to make the clean-up fail; the name labels the generated test.
struct FailureCase {
  const char* name;
  // Prepares the settings; answers a text the logged message must hold.
  std::function<std::string(CleanupTest&)> prepare;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class CleanupFailureTest : public CleanupTest, public ::testing::WithParamInterface<FailureCase> {};

// A failing clean-up must append exactly one stamped line naming the cause and must keep the
// earlier content unchanged.
TEST_P(CleanupFailureTest, AppendsOneLineAndNothingElse) {
  const std::string expected = GetParam().prepare(*this);
  fs::create_directories(fs::path(log_path_).parent_path());
  // The log is seeded with one earlier line, so appending can be told apart from overwriting.
  std::ofstream(log_path_, std::ios::binary) << "01/01/2020 10:00:00: anterior\r\n";

  TServerProcess::FinishProcessOrigem();
  TServerProcess::WaitFinishProcessOrigem();

  const auto lines = log_lines();
  // Two lines means the seeded line plus one new event, each terminated by CR LF.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "01/01/2020 10:00:00: anterior");
  EXPECT_TRUE(stamped(lines[1])) << lines[1];
  EXPECT_NE(lines[1].find(expected), std::string::npos) << lines[1];
  // The engine's messages have line breaks of their own; the event stays one line.
  EXPECT_EQ(lines[1].find_first_of("\r\n"), std::string::npos) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CleanupFailureTest,
    ::testing::Values(FailureCase{"NoSettingsFile",
                                  [](CleanupTest&) {
                                    // No settings file is written, since SetUp removed it, so the
                                    // logged text must name the setup path as not found.
                                    return TIOUtils::GetSetupDirectory() + " not found";
                                  }},
                      FailureCase{"NoDatabaseFile",
                                  [](CleanupTest& test) {
                                    // The settings point at a database file that does not exist,
                                    // and the log must name that path.
                                    test.write_setup("/nonexistent/qxb/pzx.fdb");
                                    return std::string("/nonexistent/qxb/pzx.fdb");
                                  }},
                      FailureCase{"NoTable",
                                  [](CleanupTest& test) {
                                    // A real database of another kind, which lacks the jobs table.
                                    // It is static, so it is created on the first call and stays
                                    // alive after prepare returns, while the clean-up runs.
                                    static testing::TestDatabase other("fluxo");
                                    test.write_setup(other.path());
                                    return std::string("GR_PROCESSOS_SERVIDOR");
                                  }}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace qxb
