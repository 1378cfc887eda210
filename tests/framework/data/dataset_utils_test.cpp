/*
 * Tests the TDataSetUtils SQL-text helpers: the where-or-and choice, subselect removal, the no-row
 * condition, the key field and the table name. It also tests change-log value formatting, and
 * TDataSetFactory with array DML against a database. The text tests build db::Query objects and
 * never open them. DataSetOnDatabase tests use a "qxb" test database and one connection to it.
 * Members initialise in declaration order, so the database exists before the connection that names
 * its definition.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/data/DataSet.Factory.h"
#include "framework/data/Utils.DataSetUtils.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

// WhereAnd gives " and " only when the outer statement already has a WHERE. A where inside
// parentheses does not count, whether in a subselect of a join or in an exists in the select list,
// even with a space or newline after '('. Case and CRLF make no difference.
TEST(WhereAnd, OnlyTheStatementsOwnWhereCounts) {
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"select * from bancos", " where "},
      {"select * from bancos b where b.codigo = :c", " and "},
      {"select * from t where t.id in (select id from u where u.x = 1)", " and "},
      {"select * from t join (select id from u where u.x = 1) d on d.id = t.id", " where "},
      {"select t.*, exists(select 1 from u where u.id = t.id) from t", " where "},
      {"select * from t join ( select id from u where x = 1) d on d.id = t.id", " where "},
      {"select * from t join (\nselect id from u where x = 1) d on d.id = t.id", " where "},
      {"SELECT * FROM T\r\nWHERE T.A = 1", " and "},
  };
  for (const auto& c : cases) EXPECT_EQ(TDataSetUtils::WhereAnd(c.sql), c.expected) << c.sql;
}

// Every parenthesised part beginning with select is removed along with its nested parentheses,
// while other parentheses such as "(a = 1)" stay. Runs of spaces and CRLF shrink to one space, but
// a tab is kept. Spaces around a removed subselect remain, so "a, (select ...) m" becomes "a,  m"
// with two spaces.
TEST(RemoverSubSelect, KeepsTheStatementsOwnText) {
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"select a from t", "select a from t"},
      {"select a, (select max(b) from u) m from t", "select a,  m from t"},
      {"select a from t where x in (select (y) from u where (z > 1))",
       "select a from t where x in "},
      {"select a from t where (a = 1)", "select a from t where (a = 1)"},
      {"select  a   from\tt", "select a from\tt"},
      {"select a from  T", "select a from T"},
      {"select a from ( select b from u) d", "select a from  d"},
      {"select a\r\nfrom t", "select a from t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TDataSetUtils::RemoverSubSelect(c.sql), c.expected) << c.sql;
  }
}

// A key field with an origin gives "<origin> is null" after WhereAnd's connector, while EXTRA, in
// the key but with an empty origin, adds nothing. With no key field at all, the condition is " 1
// <> 1", which matches no row. GetKeyField names CODIGO here and is empty when no field is in the
// key.
TEST(GetEmptySQL, KeyOriginsOrNoRowCondition) {
  db::Query query;
  query.SQL().SetText("select e.codigo, e.nome from empresa e");
  query.AddField("CODIGO", db::ftFixedChar, 3).SetProviderFlags(db::pfInKey).SetOrigin("E.CODIGO");
  query.AddField("NOME", db::ftString, 60).SetOrigin("E.NOME");
  query.AddField("EXTRA", db::ftInteger).SetProviderFlags(db::pfInKey).SetOrigin("");
  EXPECT_EQ(TDataSetUtils::GetEmptySQL(query), " where  E.CODIGO is null");
  EXPECT_EQ(TDataSetUtils::GetKeyField(query), "CODIGO");

  db::Query keyless;
  keyless.SQL().SetText("select * from bancos where nome like 'A%'");
  keyless.AddField("NOME", db::ftString, 60).SetOrigin("NOME");
  EXPECT_EQ(TDataSetUtils::GetEmptySQL(keyless), " and  1 <> 1");
  EXPECT_EQ(TDataSetUtils::GetKeyField(keyless), "");
}

// A set UpdateTableName wins. Otherwise the result is the first table after the statement's own
// FROM, with its alias, a trailing ';' and any later tables dropped and a schema prefix kept. A
// FROM over a derived table gives "".
TEST(GetTableNameByQuery, UpdateTableOrFirstTableAfterFrom) {
  const struct {
    const char* sql;
    const char* update_table;
    const char* expected;
  } cases[] = {
      {"select * from BANCOS b", "", "BANCOS"},
      {"select * from BANCOS;", "", "BANCOS"},
      {"select (select 1 from u) x from sch.EMPRESA e", "", "sch.EMPRESA"},
      {"select * from (select * from t)", "", ""},
      {"select * from bancos", "CONVENIOS", "CONVENIOS"},
      {"select a\nfrom\nT1, T2", "", "T1"},
  };
  for (const auto& c : cases) {
    db::Query query;
    query.SQL().SetText(c.sql);
    query.Update().UpdateTableName = c.update_table;
    EXPECT_EQ(TDataSetUtils::GetTableNameByQuery(query), c.expected) << c.sql;
  }
}

// A null value or empty string gives "Em branco", and booleans give S or N. Decimals and floats
// use '.' for thousands and ',' with two decimals: Decimal{123456789, 2} is 1234567.89, shown as
// "1.234.567,89", and Decimal{-5, 3} is -0.005, shown as "-0,01". Times drop fractions. A blob of
// binary bytes gives "Binário", and a blob of text gives the text.
TEST(FormatLogValue, ChangeLogTexts) {
  const struct {
    db::FieldType type;
    db::Value value;
    const char* text;
  } cases[] = {
      {db::ftInteger, db::Value(), "Em branco"},
      {db::ftString, db::Value(""), "Em branco"},
      {db::ftDate, db::Value(), "Em branco"},
      {db::ftInteger, db::Value(42), "42"},
      {db::ftLargeint, db::Value(int64_t{-9000000000}), "-9000000000"},
      {db::ftBoolean, db::Value(false), "N"},
      {db::ftBoolean, db::Value(true), "S"},
      {db::ftCurrency, db::Value(db::Decimal{123456789, 2}), "1.234.567,89"},
      {db::ftFMTBcd, db::Value(db::Decimal{-5, 3}), "-0,01"},
      {db::ftFloat, db::Value(1234.5), "1.234,50"},
      {db::ftDate, db::Value(db::Date{2024, 3, 5}), "05/03/2024"},
      {db::ftTime, db::Value(db::Time{7, 8, 9, 1234}), "07:08:09"},
      {db::ftTimeStamp, db::Value(db::DateTime{{2024, 12, 31}, {23, 59, 58, 0}}),
       "31/12/2024 23:59:58"},
      {db::ftBlob, db::Value(db::Bytes{"\x01\x02"}), "Binário"},
      {db::ftBlob, db::Value("texto"), "texto"},
      {db::ftString, db::Value("São Paulo"), "São Paulo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TDataSetUtils::FormatLogValue(c.type, c.value), c.text) << c.text;
  }
}

// An explicit null connection throws, while GetInstance() with no argument gives a factory without
// a connection. SetConnection returns the factory itself and accepts null.
TEST(DataSetFactory, NeedsAConnection) {
  try {
    TDataSetFactory::GetInstance(nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
  auto factory = TDataSetFactory::GetInstance();
  EXPECT_EQ(factory->Connection(), nullptr);
  EXPECT_EQ(factory->SetConnection(nullptr), factory);
}

class DataSetOnDatabase : public ::testing::Test {
 protected:
  testing::TestDatabase database_{"qxb"};
  db::Connection connection_{database_.definition()};
};

// Exec returns false rather than throwing, both for a duplicate key and for invalid SQL. Open with
// false hands the query to the caller, who wraps it in a unique_ptr here. Open with true keeps the
// query in the factory.
TEST_F(DataSetOnDatabase, FactoryQueriesAndExec) {
  auto factory = TDataSetFactory::GetInstance(&connection_);
  EXPECT_TRUE(factory->Exec("insert into BANCOS (CODIGO, NOME) values ('001', 'Banco do Brasil')"));
  EXPECT_FALSE(factory->Exec("insert into BANCOS (CODIGO, NOME) values ('001', 'Duplicado')"));
  EXPECT_FALSE(factory->Exec("select from nowhere"));

  std::unique_ptr<db::Query> mine(factory->Open("select NOME from BANCOS", false));
  // A kept query still open when its factory goes is freed with it (the sanitizer would report
  // a leak otherwise); the caller's query outlives the factory.
  db::Query* kept = factory->Open("select CODIGO from BANCOS", true);
  EXPECT_EQ(kept->FieldByName("CODIGO").AsString(), "001");
  factory.reset();
  EXPECT_EQ(mine->FieldByName("NOME").AsString(), "Banco do Brasil");
  EXPECT_EQ(mine->GetConnection(), &connection_);
}

// With a message argument, an empty array succeeds with nothing run. With a minimum count, an
// array below it is left as it is and not run, yet the call returns true. At the minimum, all rows
// run and ArraySize drops to 0. A failing run throws DbError whose text begins with the message
// and CRLF, followed by the database error naming the constraint.
TEST_F(DataSetOnDatabase, ArrayDmlRunsAllRowsOrExplains) {
  auto factory = TDataSetFactory::GetInstance(&connection_);
  std::unique_ptr<db::Query> insert =
      factory->NewCachedQuery("insert into BANCOS (CODIGO, NOME) values (:CODIGO, :NOME)");
  EXPECT_TRUE(insert->CachedUpdates());
  EXPECT_TRUE(TDataSetUtils::ExecutarArrayDML(*insert, "nada"));  // empty array: nothing runs

  const char* codes[] = {"104", "237", "341"};
  for (const char* code : codes) {
    // Grows the parameter array by one row and returns that row's index, 0, 1 and 2 here, which
    // SetValue then fills.
    const int row = TDataSetUtils::IncArraySize(*insert, 1);
    insert->ParamByName("CODIGO").SetValue(row, code);
    insert->ParamByName("NOME").SetValue(row, std::string("Banco ") + code);
  }
  // Each call opens a new kept query, so every count is read after the latest ExecutarArrayDML.
  auto banks = [&] {
    return factory->Open("select count(*) from BANCOS", true)->Fields()[0]->AsInteger();
  };
  EXPECT_TRUE(TDataSetUtils::ExecutarArrayDML(*insert, 4));  // below the minimum: not run
  EXPECT_EQ(insert->ArraySize(), 3u);
  EXPECT_EQ(banks(), 0);
  EXPECT_TRUE(TDataSetUtils::ExecutarArrayDML(*insert, 3));
  EXPECT_EQ(banks(), 3);
  EXPECT_EQ(insert->ArraySize(), 0u);

  TDataSetUtils::IncArraySize(*insert, 1);
  insert->ParamByName("CODIGO").SetValue(0, "104");
  insert->ParamByName("NOME").SetValue(0, "Caixa");
  try {
    TDataSetUtils::ExecutarArrayDML(*insert, "Falha ao gravar os bancos");
    FAIL() << "a duplicate key must fail";
  } catch (const db::DbError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("Falha ao gravar os bancos\r\n", 0), 0u) << message;
    EXPECT_NE(message.find("PK_BANCOS"), std::string::npos) << message;
  }
}

// The vector overload returns false when a row changes fewer rows than expected. Code 999 matches
// no row, so the second update changes nothing.
TEST_F(DataSetOnDatabase, UpdateArrayAffectingFewerRowsIsFalse) {
  auto factory = TDataSetFactory::GetInstance(&connection_);
  ASSERT_TRUE(factory->Exec("insert into BANCOS (CODIGO, NOME) values ('001', 'A')"));
  std::unique_ptr<db::Query> update =
      factory->NewCachedQuery("update BANCOS set NOME = :NOME where CODIGO = :CODIGO");
  const char* codes[] = {"001", "999"};
  for (const char* code : codes) {
    const int row = TDataSetUtils::IncArraySize(*update, 1);
    update->ParamByName("CODIGO").SetValue(row, code);
    update->ParamByName("NOME").SetValue(row, "B");
  }
  std::vector<db::Query*> queries = {update.get()};
  EXPECT_FALSE(TDataSetUtils::ExecutarArrayDML(queries));
}

// ProcessException does nothing while no row has failed. After a failed ApplyUpdates, it throws
// the first failed row's DbError, with a nonzero code. The change filter afterwards shows
// modified, inserted and unmodified rows.
TEST_F(DataSetOnDatabase, ProcessExceptionRaisesTheFirstRowError) {
  auto factory = TDataSetFactory::GetInstance(&connection_);
  ASSERT_TRUE(factory->Exec("insert into BANCOS (CODIGO, NOME) values ('001', 'A')"));
  db::Query* banks = factory->NewQuery(true);
  banks->SetCachedUpdates(true);
  banks->Update().UpdateTableName = "BANCOS";
  banks->Open("select CODIGO, NOME from BANCOS");
  TDataSetUtils::ProcessException(*banks);  // nothing failed yet
  banks->Append();
  banks->FieldByName("CODIGO").SetValue("001");
  banks->FieldByName("NOME").SetValue("Repetido");
  banks->Post();
  // Returns the number of rows that failed to apply, here the one duplicate key.
  ASSERT_EQ(banks->ApplyUpdates(-1), 1);
  try {
    TDataSetUtils::ProcessException(*banks);
    FAIL() << "the failed row must be raised";
  } catch (const db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("PK_BANCOS"), std::string::npos) << e.what();
    EXPECT_NE(e.code(), 0);
  }
  EXPECT_EQ(banks->FilterChanges(), db::rtModified | db::rtInserted | db::rtUnmodified);
}

}  // namespace
}  // namespace qxb
