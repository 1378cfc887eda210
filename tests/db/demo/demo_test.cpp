/*
 * Builds the demo databases once per suite by running db/demo/create-demo.sh into a temporary
 * folder named after the process id. It registers the qxb and pzx files as the connections
 * DEMO_qxb and DEMO_pzx and checks their contents through small query helpers. All tests share
 * that folder, and the last two run the script again and reshape fluxo.fdb while qxb.fdb keeps its
 * write time. The teardown shuts the connections down before dropping the databases and deleting
 * the folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;

// CPF check digits: each is 11 minus the weighted sum modulo 11 (0 when that gives 10 or 11).
bool valid_cpf(const std::string& cpf) {
  // Only eleven digits are accepted, so anything shorter or containing a non-digit fails before
  // any sum is taken.
  if (cpf.size() != 11 || cpf.find_first_not_of("0123456789") != std::string::npos) return false;
  for (size_t length : {9u, 10u}) {
    int sum = 0;
    // Weights run from length+1 down to 2: 10 to 2 for the first check digit, and 11 to 2 for the
    // second, which also counts the first.
    for (size_t i = 0; i < length; ++i) sum += (cpf[i] - '0') * static_cast<int>(length + 1 - i);
    // sum*10 mod 11 equals 11 minus sum mod 11, with 11 already wrapped to 0, and the final mod 10
    // turns 10 into 0. For 00000103756 the first sum is 1*5+3*3+7*2 = 28, and 280 mod 11 = 5, the
    // tenth digit. The second sum is 1*6+3*4+7*3+5*2 = 49, and 490 mod 11 = 6, the last digit.
    const int digit = (sum * 10) % 11 % 10;
    if (cpf[length] - '0' != digit) return false;
  }
  return true;
}

TEST(Cpf, CheckDigits) {
  const struct {
    const char* cpf;
    bool valid;
  } cases[] = {{"00000103756", true},
               {"00000103757", false},
               {"00000103766", false},
               {"0000010375", false},
               {"0000010375a", false}};
  // The altered last digit fails the second check and the altered tenth digit fails the first,
  // while the short and lettered inputs fail the format test.
  for (const auto& c : cases) EXPECT_EQ(valid_cpf(c.cpf), c.valid) << c.cpf;
}

int run_script(const std::string& dir) {
  const std::string command =
      std::string("'") + QXB_SOURCE_DIR + "/db/demo/create-demo.sh' '" + dir + "' >/dev/null";
  return std::system(command.c_str());
}

class DemoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs apart.
    dir_ = (fs::temp_directory_path() / ("qxb-demo-" + std::to_string(getpid()))).string();
    // A failing script stops the suite's setup.
    ASSERT_EQ(run_script(dir_), 0);
    for (const char* name : {"qxb", "pzx"}) {
      // Server is empty, so the files go through the embedded engine. The name's first letter
      // picks the user and character set: KDWQXB and WIN1252 for qxb, KDWPZX and UTF8 for pzx.
      db::ConnectionManager::Instance().AddIfMissing(
          std::string("DEMO_") + name,
          db::DefinitionLines{"DriverID=FB", "Server=", "Pooled=True",
                              "Database=" + dir_ + "/" + name + ".fdb",
                              std::string("User_Name=") + (name[0] == 'q' ? "KDWQXB" : "KDWPZX"),
                              "CharacterSet=" + std::string(name[0] == 'q' ? "WIN1252" : "UTF8")});
    }
  }
  // Dropping the databases lets the embedded engine end its threads before the process exits.
  static void TearDownTestSuite() {
    db::ConnectionManager::Instance().Shutdown();
    // fluxo is dropped as well, although the script makes it and it is never registered as a
    // connection.
    for (const char* name : {"qxb", "pzx", "fluxo"}) {
      try {
        db::DropDatabase({"DriverID=FB", "Server=", "Database=" + dir_ + "/" + name + ".fdb",
                          std::string("User_Name=") + (name[0] == 'q' ? "KDWQXB" : "KDWPZX")});
      } catch (const db::DbError&) {
        // Removed with the folder below.
      }
    }
    std::error_code ignored;
    // Errors are ignored, so a folder that is already gone does not fail the teardown.
    fs::remove_all(dir_, ignored);
  }

  // The rows of `sql` as texts, columns joined by "|".
  static std::vector<std::string> rows(const std::string& sql,
                                       const std::string& database = "qxb") {
    // Opens a fresh connection per call on the registered DEMO_ definition.
    db::Connection connection("DEMO_" + database);
    db::Query query(&connection);
    query.Open(sql);
    std::vector<std::string> result;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string line;
      for (const auto& field : query.Fields()) {
        // NULL fields are written as "null", so each row becomes one string such as "2|1".
        line += (line.empty() ? "" : "|") + (field->IsNull() ? "null" : field->AsString());
      }
      result.push_back(line);
    }
    return result;
  }
  static std::string one(const std::string& sql, const std::string& database = "qxb") {
    const auto all = rows(sql, database);
    // A sentinel for no row, so an empty result fails the comparison visibly.
    return all.empty() ? "<no row>" : all.front();
  }
  static std::string bytes(const std::string& sql) {
    db::Connection connection("DEMO_qxb");
    db::Query query(&connection);
    query.Open(sql);
    // No row and a NULL first column both give an empty string. Otherwise the first column's raw
    // bytes are returned.
    if (query.IsEmpty() || query.Fields().front()->IsNull()) return "";
    return query.Fields().front()->AsValue().bytes().data;
  }

  static std::string dir_;
};

std::string DemoTest::dir_;

TEST_F(DemoTest, TheMunicipalityHasItsPeopleAndContracts) {
  const struct {
    const char* fact;
    const char* sql;
    const char* expected;
  } cases[] = {
      {"companies, one a pension fund", "select count(*), sum(iif(tipo = 3, 1, 0)) from EMPRESA",
       "2|1"},
      {"contracts and people", "select count(*), count(distinct cpf) from TRABALHADOR", "23|20"},
      {"people with two contracts",
       "select count(*) from (select cpf from TRABALHADOR group by cpf having count(*) = 2)", "3"},
      {"two contracts in one company",
       "select count(*) from (select cpf from TRABALHADOR group by cpf, empresa having count(*) = "
       "2)",
       "2"},
      {"one political agent", "select count(*) from TRABALHADOR where catsefip = '19'", "1"},
      {"one pensioner", "select count(*) from TRABALHADOR where pensionista = 'S'", "1"},
      {"a contract without a responsible manager",
       "select count(*) from TRABALHADOR t join SUBDIVISAO s on s.empresa = t.empresa and "
       "s.codigo = t.subdivisao where s.registro is null",
       "1"},
      {"accented names read back as written",
       "select nome from TRABALHADOR where registro = '000203'", "Sebastião Lima Carvalho"},
      {"closed monthly references released, per company and year",
       "select count(*) from REFERENCIA where tipo = '1' and encerrado = 'S' and qxbweb = 'S' and "
       "empresa = '001' and ano = extract(year from current_date) - 1",
       "12"},
      {"a type-6 reference that received carried-over vacation bases",
       "select count(*) from REFERENCIA r join BASES_FERIAS_GOZO g on g.referencia_posterior = "
       "r.codigo where r.tipo = '6'",
       "1"},
      {"the portal's web parameters", "select count(*) from QXBWEBPARAMS", "15"},
      {"vacation requests, one approved",
       "select count(*), sum(situacao) from QXBWEBSOLICITACAOFERIAS", "2|1"},
      {"premium-leave requests, one approved",
       "select count(*), sum(situacao) from QXBWEBSOLICITACAOLICPREM", "2|1"},
      {"the days left of the demo worker's oldest open vacation period",
       "select first 1 diasgozorestante from FERIAS where empresa = '001' and registro = "
       "'000103' and coalesce(pago, 'N') = 'N' order by aquisini",
       "30"},
  };
  // Each fact is checked against the first row of its query, with columns joined by "|".
  for (const auto& c : cases) EXPECT_EQ(one(c.sql), c.expected) << c.fact;

  // Every CPF of a worker or dependant, with duplicates merged by the union, must have valid check
  // digits.
  for (const std::string& cpf : rows(
           "select cpf from TRABALHADOR union select cpf from DEPENDENTES where cpf is not null")) {
    EXPECT_TRUE(valid_cpf(cpf)) << cpf;
  }
}

TEST_F(DemoTest, PayslipsComeFromTheStandInProcedure) {
  // tm_year counts from 1900, so this gives the current local year.
  const std::string year = std::to_string(1900 + [] {
    const std::time_t now = std::time(nullptr);
    return std::localtime(&now)->tm_year;
  }());
  const auto lines = rows(
      "select H.EVENTO, coalesce(H.NATUREZA, 'null') from REFERENCIA R, SP_HOLERITE2(R.EMPRESA, "
      "R.ANO, R.MES, R.TIPO, R.DTPAGTO, '000101', 0, 'S', 'N', 'N') H where R.EMPRESA = '001' and "
      "R.ANO = '" +
      year + "' and R.MES = '03' and R.TIPO = '1' order by H.EVENTO");
  // Events come in order with their NATUREZA, and a NULL one shows as the text 'null' through
  // coalesce.
  EXPECT_EQ(lines, (std::vector<std::string>{"1|P", "2|P", "10|P", "501|D", "502|D", "990|null"}));
  // All rows of reference 3 share a single liquido value.
  EXPECT_EQ(
      one("select count(distinct h.liquido) from REFERENCIA r, SP_HOLERITE2(r.empresa, "
          "r.ano, r.mes, r.tipo, r.dtpagto, '000101', 0, 'S', 'N', 'N') h where r.codigo = 3"),
      "1");
}

TEST_F(DemoTest, PicturesAndStatementsAreWholeFiles) {
  const std::string photo = bytes("select foto from PESSOA_FOTOS where cpf = '00000103756'");
  ASSERT_EQ(photo.size(), 822u);
  EXPECT_EQ(photo.substr(0, 2), "BM");
  // A BMP file keeps its size in little-endian bytes from offset 2, so the two low bytes must give
  // 822, the length that was read.
  EXPECT_EQ(static_cast<unsigned char>(photo[2]) | static_cast<unsigned char>(photo[3]) << 8, 822);
  // A CPF with no picture row gives an empty string.
  EXPECT_EQ(bytes("select foto from PESSOA_FOTOS where cpf = '00000118516'"), "");

  const std::string pdf = bytes(
      "select first 1 pdf from DIRFWEB where empresa = '001' and cpf = '00000103756' "
      "order by exercicio desc");
  ASSERT_GT(pdf.size(), 100u);
  EXPECT_EQ(pdf.substr(0, 8), "%PDF-1.4");
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  // A PDF ends with startxref followed by the byte offset of its cross-reference table, so the
  // number after "startxref\n" must point at the text "xref".
  const size_t start = pdf.rfind("startxref\n");
  ASSERT_NE(start, std::string::npos);
  // std::stoul reads the digits and stops at the newline that follows them.
  EXPECT_EQ(pdf.substr(std::stoul(pdf.substr(start + 10)), 4), "xref");
  EXPECT_EQ(one("select count(distinct exercicio) from DIRFWEB"), "2");
}

TEST_F(DemoTest, RunningAgainKeepsWhatExistsAndMakesWhatIsMissing) {
  // This query runs on the pzx database through DEMO_pzx.
  EXPECT_EQ(one("select count(*) from gr_processos_servidor where status_prs = 0", "pzx"), "1");
  // An unchanged write time for qxb.fdb shows that the second run leaves an existing database
  // alone, while the removed fluxo.fdb is made again.
  const auto written = fs::last_write_time(dir_ + "/qxb.fdb");
  fs::remove(dir_ + "/fluxo.fdb");
  ASSERT_EQ(run_script(dir_), 0);
  EXPECT_EQ(fs::last_write_time(dir_ + "/qxb.fdb"), written);
  EXPECT_TRUE(fs::exists(dir_ + "/fluxo.fdb"));
  EXPECT_EQ(one("select count(*) from TRABALHADOR"), "23");
}

// A demo kept from an older checkout lacks the tables of newer routes: it must not be served as is.
TEST_F(DemoTest, ADatabaseMadeFromOtherDefinitionsIsMadeAgainAndTheOldOneKept) {
  const std::string fluxo = dir_ + "/fluxo.fdb";
  const auto written = fs::last_write_time(dir_ + "/qxb.fdb");
  { std::ofstream(fluxo + ".made-from") << "definitions of an older checkout\n"; }
  // The stamp is written in its own braces, so it is closed and flushed before the script reads
  // it.
  ASSERT_EQ(run_script(dir_), 0);
  // A stamp from other definitions makes the script move fluxo.fdb aside to .old, build it anew
  // and write a new stamp, while qxb.fdb keeps its write time.
  EXPECT_TRUE(fs::exists(fluxo + ".old"));
  EXPECT_TRUE(fs::exists(fluxo));
  std::ifstream stamp(fluxo + ".made-from");
  std::string line;
  std::getline(stamp, line);
  EXPECT_NE(line, "definitions of an older checkout");
  EXPECT_EQ(fs::last_write_time(dir_ + "/qxb.fdb"), written);
}

}  // namespace
}  // namespace qxb
