/*
 * Runs the params handler against a real test database built from the payroll domain script plus
 * this test's own tables, and checks catalogue type lookup, date filters, list conditions, sorting
 * and pagination by the rows or bound values they produce. SetUpTestSuite creates the database
 * once, seeds it and keeps its definition string. Every test then opens its own connection from
 * that definition in SetUp. The rows helper drives the handler chain of query, keys, pagination
 * and parameters, then opens the statement and collects its first column. When no server is
 * configured, each test is skipped before a connection is made.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/params/Request.Params.h"
#include "framework/params/param_values.h"
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/framework/params/test_support.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

using testing::bound_params;
using Params = std::map<std::string, db::Value>;

// The payroll database's own domains, then a few of this test's: names that begin like a domain
// rule but hold another type, and the date-time domains the payroll schema names.
std::vector<std::string> schema() {
  // QXB_SOURCE_DIR must be defined by the build, since the script is read from the source tree
  // rather than from the test's working directory.
  std::ifstream file(std::string(QXB_SOURCE_DIR) + "/db/qxb/01-domains.sql");
  std::stringstream text;
  text << file.rdbuf();
  std::string sql = text.str();
  // Block comments are removed before splitting, so a ';' or "CREATE" inside one cannot cut or
  // select a statement; an unclosed comment removes the rest of the text, because npos + 2 wraps
  // around and erase clamps the count.
  for (size_t at = sql.find("/*"); at != std::string::npos; at = sql.find("/*"))
    sql.erase(at, sql.find("*/", at) + 2 - at);
  std::vector<std::string> ddl;
  std::stringstream statements(sql);
  // Pieces are split on ';' and kept only if they contain "CREATE" (case-sensitive), so the blank
  // tail after the last ';' and any other statement kind are dropped.
  for (std::string statement; std::getline(statements, statement, ';');) {
    if (statement.find("CREATE") != std::string::npos) ddl.push_back(statement);
  }
  // TWO_TYPES has a different type in TIPOS and OUTRA while SAME_TYPE is INTEGER in both, and
  // SO_NA_VISAO exists only as a view column; the lookup tests depend on each of these shapes.
  const std::vector<std::string> own = {
      "CREATE DOMAIN DTA_INC AS TIMESTAMP",
      "CREATE DOMAIN DATAHORAINCLUSAO AS TIMESTAMP",
      "CREATE DOMAIN CHAVE AS INTEGER",
      "CREATE DOMAIN MEMORIA AS INTEGER",
      "CREATE TABLE TIPOS (C_INTER INTER, C_NRO NRO, C_VC VC60, C_CH CH2, C_CHAVE CHAVE, "
      "C_MEMO MEMO, C_MEMORIA MEMORIA, C_SINT SINT, C_BINT BINT, C_DATA DATA, "
      "C_DATAHORA DATAHORA, C_DTA_INC DTA_INC, C_INCLUSAO DATAHORAINCLUSAO, C_HORA HORA, "
      "C_SMALL SMALLINT, C_INT INTEGER, C_BIG BIGINT, C_NUM NUMERIC(9, 2), C_DEC DECIMAL(4, 1), "
      "C_NUM18 NUMERIC(18, 2), C_FLOAT FLOAT, C_DOUBLE DOUBLE PRECISION, C_DATE DATE, "
      "C_TIME TIME, C_TS TIMESTAMP, C_VARCHAR VARCHAR(10), C_BOOL BOOLEAN, DATA_ADM DATA, "
      "TWO_TYPES INTEGER, SAME_TYPE INTEGER)",
      "CREATE TABLE OUTRA (TWO_TYPES VARCHAR(5), SAME_TYPE INTEGER)",
      "CREATE VIEW V_TIPOS (SO_NA_VISAO) AS SELECT C_INT FROM TIPOS",
      "CREATE TABLE BANCOS (CODIGO CH3 NOT NULL PRIMARY KEY, NOME VC60 NOT NULL)",
  };
  // Appended after the script's statements because the tables use its domains (INTER, VC60, CH3
  // and the others), which must exist first.
  ddl.insert(ddl.end(), own.begin(), own.end());
  return ddl;
}

class ParamsDatabaseTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The five BANCOS rows coded 001 to 005 and the two TIPOS rows
  // (C_INT 1 dated 2024-12-25, C_INT 2 dated 2023-03-01) are the data every expected row list
  // below is written against.
  static void SetUpTestSuite() {
    database_ = new testing::TestDatabase(testing::kEmptyDatabase, "WIN1252", schema());
    database_->exec({
        "INSERT INTO BANCOS VALUES ('001', 'Banco do Brasil')",
        "INSERT INTO BANCOS VALUES ('002', 'Bradesco')",
        "INSERT INTO BANCOS VALUES ('003', 'Caixa Econômica')",
        "INSERT INTO BANCOS VALUES ('004', 'Itaú')",
        "INSERT INTO BANCOS VALUES ('005', 'Santander')",
        "INSERT INTO TIPOS (C_INT, DATA_ADM) VALUES (1, '2024-12-25')",
        "INSERT INTO TIPOS (C_INT, DATA_ADM) VALUES (2, '2023-03-01')",
    });
    // The definition is kept on the heap so each test's SetUp can open a fresh connection from it;
    // TearDownTestSuite frees both pointers.
    definition_ = new std::string(database_->define());
  }
  static void TearDownTestSuite() {
    delete definition_;
    delete database_;
  }
  void SetUp() override {
    // The suite-wide setup has already run by this point; only the per-test connection is avoided
    // when the server is missing.
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no server configured";
    connection_ = std::make_unique<db::Connection>(*definition_);
  }

  // The values each row of `sql` answers in its first column, after the handler applied `keys`.
  std::vector<std::string> rows(const std::string& sql, TQueryParams keys) {
    db::Query query(connection_.get());
    query.SQL().SetText(sql);
    // SetPagination writes limit and offset into the fetch options before HandlerParams expands
    // the macros, and Open then runs the expanded statement on the test connection.
    TParamsHandler::New()->Query(query).QueryParams(keys).SetPagination().HandlerParams().Open();
    std::vector<std::string> values;
    // Every row's first column is read as a string, so a count(*) statement yields a single entry
    // such as "5".
    for (query.First(); !query.Eof(); query.Next()) values.push_back(query.Fields()[0]->AsString());
    return values;
  }

  // Shared by all tests of the suite; both pointers stay null until SetUpTestSuite sets them.
  static testing::TestDatabase* database_;
  static std::string* definition_;
  // Owned per test, so no connection state carries over from one test to the next.
  std::unique_ptr<db::Connection> connection_;
};

testing::TestDatabase* ParamsDatabaseTest::database_ = nullptr;
std::string* ParamsDatabaseTest::definition_ = nullptr;

// One column and value sent as a single "eq" entry to the catalogue lookup test.
struct LookupCase {
  std::string column;
  std::string value;
  db::Value expected;  // null: the binding raises EConvertError
};

// With "x-find-data-type" the catalogue decides the type: the bound value shows it, and so does
// a value that only that type refuses.
TEST_F(ParamsDatabaseTest, CatalogueLookupFollowsTheDomainRules) {
  // 10:00 on 2024-12-25 is the expected value of every date-time column case; the date alone
  // serves the date columns.
  const db::Date christmas{2024, 12, 25};
  const db::DateTime morning{christmas, {10, 0, 0, 0}};
  // Integer types and domains bind int64, while numeric, float, text and boolean columns keep the
  // text as sent. CHAVE and MEMORIA are INTEGER yet bind "abc" as text, and so does TWO_TYPES with
  // its two types, whereas SAME_TYPE refuses it. "T.c_inter" shows that the alias and lower case
  // resolve to C_INTER, and dates are accepted with '/', '-' or '.'.
  const std::vector<LookupCase> cases = {
      {"C_INTER", "5", int64_t{5}},
      {"T.c_inter", "5", int64_t{5}},
      {"C_INTER", "abc", {}},
      {"C_NRO", "12.5", "12.5"},
      {"C_VC", "5", "5"},
      {"C_CH", "5", "5"},
      {"C_CHAVE", "abc", "abc"},
      {"C_MEMO", "x", "x"},
      {"C_MEMORIA", "abc", "abc"},
      {"C_SINT", "7", int64_t{7}},
      {"C_SINT", "70000", {}},
      {"C_BINT", "9000000000", int64_t{9000000000}},
      {"C_DATA", "25/12/2024", christmas},
      {"C_DATAHORA", "25/12/2024 10:00", morning},
      {"C_DTA_INC", "2024-12-25 10:00", morning},
      {"C_INCLUSAO", "25.12.2024 10:00", morning},
      {"C_HORA", "10:30", db::Time{10, 30, 0, 0}},
      {"C_SMALL", "70000", {}},
      {"C_INT", "3000000000", {}},
      {"C_INT", "5", int64_t{5}},
      {"C_BIG", "9000000000", int64_t{9000000000}},
      {"C_NUM", "12.5", "12.5"},
      {"C_DEC", "1.5", "1.5"},
      {"C_NUM18", "1.5", "1.5"},
      {"C_FLOAT", "1.5", "1.5"},
      {"C_DOUBLE", "1.5", "1.5"},
      {"C_DATE", "25.12.2024", christmas},
      {"C_TIME", "10:30", db::Time{10, 30, 0, 0}},
      {"C_TS", "25/12/2024 10:00", morning},
      {"C_VARCHAR", "x", "x"},
      {"C_BOOL", "x", "x"},
      {"TWO_TYPES", "abc", "abc"},
      {"SAME_TYPE", "abc", {}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.column + " " + c.value);
    db::Query query(connection_.get());
    query.SQL().SetText("select * from TIPOS T !filters");
    // Catalogue lookup is switched on by the presence of "x-find-data-type", even with an empty
    // value.
    TQueryParams keys{{"fields", c.column + ",eq," + c.value}, {"x-find-data-type", ""}};
    auto handler = TParamsHandler::New();
    handler->Query(query).QueryParams(keys);
    // A refused value must throw while the parameter is bound; the case stops there, and the
    // statement is never run.
    if (c.expected.is_null()) {
      EXPECT_THROW(handler->HandlerParamsFields(), EConvertError);
      continue;
    }
    handler->HandlerParamsFields();
    // Exactly one parameter must have been bound before its value is compared, so the check below
    // reads the only entry.
    ASSERT_EQ(bound_params(query).size(), 1u);
    EXPECT_EQ(bound_params(query).begin()->second, c.expected);
  }
}

TEST_F(ParamsDatabaseTest, CatalogueFailures) {
  // The ";x-find" suffix is a marker within this table and is never sent. The second case sends no
  // lookup key, yet it expects the lookup message, so the catalogue is consulted for that name as
  // well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SO_NA_VISAO,eq,1;x-find",
       "[RequestParams] No field was find in database with the name "
       "SO_NA_VISAO"},
      {"DT_INEXISTENTE,eq,1",
       "[RequestParams] No field was find in database with the name "
       "DT_INEXISTENTE"},
  };
  for (const auto& [fields, message] : cases) {
    db::Query query(connection_.get());
    query.SQL().SetText("select * from TIPOS !filters");
    // Everything from the ';' on is cut off, so only the column entry goes into "fields".
    TQueryParams keys{{"fields", fields.substr(0, fields.find(';'))}};
    if (fields.find(";x-find") != std::string::npos) keys["x-find-data-type"] = "1";
    try {
      TParamsHandler::New()->Query(query).QueryParams(keys).HandlerParamsFields();
      // Reached only when nothing was thrown, which counts as a failure.
      ADD_FAILURE() << fields;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // The fixture's address makes the connection name unique within the process; AddIfMissing
  // registers a definition whose driver is PG under that name.
  const std::string other = "PARAMS_PG_" + std::to_string(reinterpret_cast<uintptr_t>(this));
  db::ConnectionManager::Instance().AddIfMissing(other, {"DriverID=PG", "Database=x"});
  db::Connection postgres(other);
  db::Query query(&postgres);
  query.SQL().SetText("select * from TIPOS !filters");
  // No lookup key is sent, yet the expected message shows that the field type of DATA_ADM is
  // requested from the connection's driver, which for PG has no implementation.
  TQueryParams keys{{"fields", "DATA_ADM,eq,25/12/2024"}};
  try {
    TParamsHandler::New()->Query(query).QueryParams(keys).HandlerParamsFields();
    ADD_FAILURE() << "a PG connection reached the Firebird catalogue";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[RequestParams] No implementation to get field type for PG");
  }
}

// Each date form selects only row 1 (2024-12-25). Month 3 selects row 2 (2023-03-01), and year
// 2024 selects row 1.
TEST_F(ParamsDatabaseTest, TheThreeDateFormsAndMonthAndYearSelectTheSameRows) {
  const std::string sql = "select C_INT from TIPOS !filters !sort";
  for (const char* value : {"25.12.2024", "2024-12-25", "25/12/2024"})
    EXPECT_EQ(rows(sql, {{"fields", std::string("DATA_ADM,eq,") + value}}),
              std::vector<std::string>{"1"})
        << value;
  EXPECT_EQ(rows(sql, {{"fields", "DATA_ADM,meq,3"}}), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(sql, {{"fields", "DATA_ADM,yeq,2024"}}), std::vector<std::string>{"1"});
  // Both rows have DATA_ADM set, so adding the null condition leaves no row.
  EXPECT_EQ(rows(sql, {{"fields", "DATA_ADM,gap,01/01/2023;DATA_ADM,null"}}),
            std::vector<std::string>{});
  // Both dates are on or after 01/01/2023, and sorting C_INT descending gives 2 and then 1.
  EXPECT_EQ(rows(sql, {{"fields", "DATA_ADM,ge,01/01/2023"}, {"sort", "C_INT,desc"}}),
            (std::vector<std::string>{"2", "1"}));
}

// The keys of one request and the codes it must return, in order.
struct RowsCase {
  TQueryParams keys;
  std::vector<std::string> codes;
};

// Real statements on the database: the conditions select what they say and hostile entries
// select no row that the same request without them would not.
TEST_F(ParamsDatabaseTest, ListsAnswerTheRowsTheirKeysSelect) {
  using V = std::vector<std::string>;
  const V all = {"001", "002", "003", "004", "005"};
  // As seeded, "Bra" occurs in the names of 001 and 002 and only 002 ends in "co". gap and ngap
  // include their bounds (002 to 004 gives three rows). Quotes inside a value stay part of a bound
  // string and match nothing. The seq case with ",x" splits on commas and still matches 002.
  // Entries whose column is not a column reference, such as "1=1", are dropped, and the sort text
  // after ';' is dropped too.
  const std::vector<RowsCase> cases = {
      {{}, all},
      {{{"fields", "B.NOME,c,Bra"}}, {"001", "002"}},
      {{{"fields", "B.NOME,nc,Bra"}}, {"003", "004", "005"}},
      {{{"fields", "NOME,begin,B"}}, {"001", "002"}},
      {{{"fields", "NOME,eeq,co"}}, {"002"}},
      {{{"fields", "B.CODIGO,seq,001,003"}}, {"001", "003"}},
      {{{"fields", "B.CODIGO,nseq,001,003"}}, {"002", "004", "005"}},
      {{{"fields", "B.CODIGO,gap,002,004"}}, {"002", "003", "004"}},
      {{{"fields", "B.CODIGO,ngap,002,004"}}, {"001", "005"}},
      {{{"fields", "B.CODIGO,ge,002;B.CODIGO,le,002"}}, {"002"}},
      {{{"fields", "B.CODIGO,gt,002;B.CODIGO,lt,002"}}, {"002"}},  // merged into "eq" as well
      {{{"fields", "B.CODIGO,ne,002;B.NOME,nnull"}}, {"001", "003", "004", "005"}},
      {{{"fields", "B.NOME,eq,Itaú"}}, {"004"}},
      {{{"fields", "B.NOME,eq,Bradesco' or '1'='1"}}, {}},
      {{{"fields", "B.NOME,seq,Bradesco') or ('1'='1"}}, {}},
      {{{"fields", "B.NOME,seq,Bradesco,x') or ('1'='1"}}, {"002"}},
      {{{"fields", "B.NOME,c,' || '"}}, {}},
      {{{"fields", "1=1,eq,1;B.CODIGO,eq,003"}}, {"003"}},
      {{{"fields", "B.CODIGO,eq,003;B.CODIGO or 1=1,eq,1"}}, {"003"}},
      {{{"fields", "B.CODIGO,eq,003"}, {"sort", "B.NOME; DROP TABLE BANCOS"}}, {"003"}},
      {{{"sort", "B.NOME,desc"}}, {"005", "004", "003", "002", "001"}},
      {{{"sort", "B.NOME,desc;B.CODIGO"}, {"limit", "2"}, {"offset", "1"}}, {"004", "003"}},
      {{{"limit", "2"}, {"offset", "3"}}, {"004", "005"}},
      {{{"limit", "abc"}}, all},
      {{{"ignore-pagination", "S"}}, all},
  };
  for (const RowsCase& c : cases) {
    std::string trace;
    for (const auto& [key, value] : c.keys) trace += key + "=" + value + " ";
    SCOPED_TRACE(trace);
    TQueryParams keys = c.keys;
    // A default sort by code gives every expected list a fixed order.
    if (!keys.count("sort")) keys["sort"] = "B.CODIGO";
    EXPECT_EQ(rows("select B.CODIGO from BANCOS B !filters !sort", keys), c.codes);
  }
  // Checked after all the cases, so none of the hostile entries removed or changed the five rows.
  EXPECT_EQ(rows("select count(*) from BANCOS", {}), V{"5"});
  // A value longer than its CHAR(3) column is refused by the database rather than compared.
  EXPECT_THROW(
      rows("select B.CODIGO from BANCOS B !filters", {{"fields", "B.CODIGO,eq,001' or '1'='1"}}),
      db::DbError);
}

// The builder's WHERE, opened with two blanks or joined to the statement's own, runs as written,
// also after a sub-select and with no macro at all.
TEST_F(ParamsDatabaseTest, GeneratedStatementsRunWithAndWithoutMacros) {
  // The first three statements have no macro at all. The third's inner where must stay inside its
  // sub-select. The second's own "<> '001'" is joined with the generated conditions.
  const std::vector<std::string> statements = {
      "select B.CODIGO from BANCOS B",
      "select B.CODIGO from BANCOS B where B.CODIGO <> '001'",
      "select X.CODIGO from (select CODIGO, NOME from BANCOS where CODIGO <> '001') X",
      "select B.CODIGO from BANCOS B where exists (select 1 from BANCOS C where C.CODIGO = "
      "B.CODIGO) !filters",
  };
  for (const std::string& sql : statements) {
    // Bounds 002 and 003 differ, so ge and le stay two conditions rather than merging into "eq",
    // and 002 and 003 are the rows between them.
    EXPECT_EQ(rows(sql, {{"fields", "CODIGO,ge,002;CODIGO,le,003"}, {"sort", "CODIGO"}}),
              (std::vector<std::string>{"002", "003"}))
        << sql;
  }
}

}  // namespace
}  // namespace qxb
