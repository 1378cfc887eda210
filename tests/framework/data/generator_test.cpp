/*
 * Tests the generators TGenIdFactory gives for a connection: reserving blocks of values, refusing
 * blank names, and finding a sequence by table or by identity column. It also checks that database
 * errors pass through and that the connection's DriverID decides the generator kind. The fixture
 * builds, in declaration order, the database, a connection to its definition and a factory on that
 * connection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/data/Generator.Factory.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

// Returns the message of any std::exception the call throws, or "" when it throws nothing, so
// tests can compare exact texts.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class GeneratorTest : public ::testing::Test {
 protected:
  testing::TestDatabase database_{"qxb"};
  db::Connection connection_{database_.definition()};
  std::shared_ptr<IGeneratorFactory> factory_ = TGenIdFactory::GetInstance(&connection_);
};

// NextValue(n) advances the sequence by n and returns the last value of the block. NextValue(0)
// reads the value without advancing it.
TEST_F(GeneratorTest, NextValueReservesABlock) {
  auto generator = factory_->Generator("GEN_GR_LOG");
  generator->SetValue(100);
  EXPECT_EQ(generator->NextValue(5), 105);  // the caller owns 101..105
  EXPECT_EQ(generator->CurrentValue(), 105);
  EXPECT_EQ(generator->NextValue(0), 105);
  EXPECT_EQ(generator->NextValue(1), 106);
  EXPECT_EQ(factory_->Generator(), generator);  // one generator object per factory
}

TEST_F(GeneratorTest, BlankNamesAreRefused) {
  for (const char* name : {"", "   "}) {
    EXPECT_EQ(error_of([&] { factory_->Generator(name); }), "O generator não está definido")
        << "'" << name << "'";
  }
}

// GEN_<table> is found whatever the case of the table name. All three calls use one sequence, so
// the values are 1, 2, 3. A table without such a sequence ("Bancos") fails with a message naming
// the table as given.
TEST_F(GeneratorTest, ByTableFindsGenPlusTableInAnyCase) {
  int64_t expected = 0;
  for (const char* table : {"convenios", "Convenios", "CONVENIOS"}) {
    EXPECT_EQ(factory_->GeneratorByTable(table)->NextValue(1), ++expected) << table;
  }
  EXPECT_EQ(error_of([&] { factory_->GeneratorByTable("Bancos"); }),
            "Não foi encontrado o generador através da tabela Bancos");
}

// The identity column's sequence is shared with inserts on another connection. The insert through
// other takes next + 1, which CurrentValue then reports. A column without an identity, or an
// unknown table, fails with a message naming both table and column.
TEST_F(GeneratorTest, ByColumnFindsTheIdentitySequence) {
  auto generator = factory_->GeneratorByColumn("qxblog", "id");
  const int64_t next = generator->NextValue(1);
  db::Connection other(database_.definition());
  db::Query insert(&other);
  insert.SQL().SetText("insert into QXBLOG (ACTIONID, LOGTEXT) values (6, 'x')");
  insert.ExecSQL();
  EXPECT_EQ(generator->CurrentValue(), next + 1);
  for (const auto& [table, column] : {std::pair{"BANCOS", "CODIGO"}, std::pair{"NADA", "ID"}}) {
    EXPECT_EQ(error_of([&] { factory_->GeneratorByColumn(table, column); }),
              std::string("Não foi encontrado o generador através da tabela ") + table +
                  " e coluna " + column);
  }
}

TEST_F(GeneratorTest, UnknownSequencePassesTheDatabaseError) {
  // The database error surfaces on NextValue, not when the generator is obtained.
  EXPECT_THROW(factory_->Generator("GEN_QUE_NAO_EXISTE")->NextValue(1), db::DbError);
}

// A null connection fails at GetInstance. For an MSSQL connection the factory is made, but every
// lookup fails with the message quoting the driver. A DriverID with surrounding spaces (" PG ")
// still selects the PostgreSQL kind.
TEST(GeneratorFactory, DriverDecidesTheGenerator) {
  EXPECT_EQ(error_of([] { TGenIdFactory::GetInstance(nullptr); }), "A conexão não está definida");

  const std::string other = testing::unique_name("OTHER_DRIVER");
  db::ConnectionManager::Instance().AddIfMissing(other, db::DefinitionLines{"DriverID=MSSQL"});
  db::Connection mssql(other);
  auto none = TGenIdFactory::GetInstance(&mssql);
  const std::string failure = "Não há generator para o driver \"MSSQL\" da conexão";
  EXPECT_EQ(error_of([&] { none->Generator(); }), failure);
  EXPECT_EQ(error_of([&] { none->Generator("GEN_X"); }), failure);
  EXPECT_EQ(error_of([&] { none->GeneratorByTable("T"); }), failure);
  EXPECT_EQ(error_of([&] { none->GeneratorByColumn("T", "C"); }), failure);

  const std::string pg = testing::unique_name("PG");
  db::ConnectionManager::Instance().AddIfMissing(pg, db::DefinitionLines{"DriverID= PG "});
  db::Connection postgres(pg);
  // PostgreSQL sequences accept a blank name; Firebird's would refuse it.
  EXPECT_NO_THROW(TGenIdFactory::GetInstance(&postgres)->Generator("  "));
}

}  // namespace
}  // namespace qxb
