/*
 * Checks TestDatabase against the databases it makes: two copies of one schema keep separate data,
 * reset() empties a database while a definition registered before it still reaches it, and an
 * unknown schema name is refused with std::invalid_argument. Each count opens its own connection
 * on a definition name.
 */
#include "tests/support/test_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/db/query.h"

namespace qxb::testing {
namespace {

// Opens a fresh connection on each call, so the count sees what exec() committed on another
// connection. The count is the first field of the one-row result.
int count(const std::string& definition, const std::string& table) {
  db::Connection connection(definition);
  db::Query query(&connection);
  query.Open("select count(*) from " + table);
  return query.Fields()[0]->AsInteger();
}

TEST(TestDatabaseTest, CopiesOfOneSchemaAreDatabasesOfTheirOwn) {
  const TestDatabase first("qxb");
  const TestDatabase second("qxb");
  EXPECT_NE(first.path(), second.path());
  first.exec({"insert into BANCOS (CODIGO, NOME) values ('001', 'Banco Um')"});
  EXPECT_EQ(count(first.definition(), "BANCOS"), 1);
  EXPECT_EQ(count(second.definition(), "BANCOS"), 0);
}

// A definition registered once keeps reaching the database, emptied again, after a pooled
// attachment of it was used.
TEST(TestDatabaseTest, ResetEmptiesTheDatabaseUnderTheSameDefinitions) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<TestDatabase>()> make;
    const char* table;
    const char* insert;
  } cases[] = {
      {"schema copy", [] { return std::make_unique<TestDatabase>("pzx"); }, "GR_PROCESSOS_SERVIDOR",
       "insert into GR_PROCESSOS_SERVIDOR (COD_PRS, TIPO_PRS, LOGIN_INC_PRS) values (1, 0, 'ana')"},
      {"empty with DDL",
       [] {
         return std::make_unique<TestDatabase>(kEmptyDatabase, "UTF8",
                                               std::vector<std::string>{"create table T (N int)"});
       },
       "T", "insert into T values (1)"},
  };
  for (const auto& c : cases) {
    const auto database = c.make();
    // Copied before reset(), so the counts after it go through the name registered for the old
    // database.
    const std::string registered_once = database->definition();
    database->exec({c.insert});
    // One row after the insert, so that zero after reset() shows the database was made again
    // rather than never written.
    ASSERT_EQ(count(registered_once, c.table), 1) << c.name;
    database->reset();
    EXPECT_EQ(count(registered_once, c.table), 0) << c.name;
  }
}

TEST(TestDatabaseTest, UnknownSchemasAreRefused) {
  EXPECT_THROW(TestDatabase("folha"), std::invalid_argument);
}

}  // namespace
}  // namespace qxb::testing
