/*
 * Tests cached updates in the database layer against a Firebird server. Queries buffer their edits
 * until ApplyUpdates writes them, and a SchemaAdapter writes a master and its details together.
 * For each test, ApplyTest builds a scratch database from kApplySchema and opens a Connection to
 * it. A test skips when a server is required but none is configured. Order links a master to two
 * details from ID to PEDIDO_ID, and counts() reads the stored rows through a separate connection.
 * The tests check JSON loading, row errors, transactions and how keys are used on update and
 * delete against what the tables hold afterwards.
 */
#include <gtest/gtest.h>

#include "platform/db/query.h"
#include "platform/serialize/dataset_json.h"
#include "platform/web/json_reader.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using Json = nlohmann::ordered_json;

// PEDIDO is the master, and ITEM and NOTA reference it through PEDIDO_ID. NOTA.TEXTO is NOT NULL,
// so a note can fail on its own. "Quoted" has case-sensitive names. VALORES has scale-2 NUMERIC
// columns of precision 4, 9 and 18.
const std::vector<std::string> kApplySchema = {
    "CREATE TABLE PEDIDO (ID INTEGER NOT NULL PRIMARY KEY, CLIENTE VARCHAR(40) NOT NULL, "
    "OBS VARCHAR(40), TOTAL NUMERIC(15,2))",
    "CREATE TABLE ITEM (ID INTEGER NOT NULL PRIMARY KEY, PEDIDO_ID INTEGER NOT NULL "
    "REFERENCES PEDIDO (ID), DESCRICAO VARCHAR(40), QTD INTEGER)",
    "CREATE TABLE NOTA (ID INTEGER NOT NULL PRIMARY KEY, PEDIDO_ID INTEGER NOT NULL "
    "REFERENCES PEDIDO (ID), TEXTO VARCHAR(40) NOT NULL)",
    "CREATE TABLE \"Quoted\" (\"Id\" INTEGER NOT NULL PRIMARY KEY, \"Nome\" VARCHAR(20))",
    "CREATE TABLE VALORES (ID INTEGER NOT NULL PRIMARY KEY, P NUMERIC(4,2), M NUMERIC(9,2), "
    "G NUMERIC(18,2))",
};

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<testing::TestDatabase>(testing::kEmptyDatabase, "WIN1252", kApplySchema);
    definition_ = db_->define("WIN1252");
    connection_ = std::make_unique<Connection>(definition_);
  }
  void TearDown() override {
    // The connection is released first, while the database it is attached to still exists.
    connection_.reset();
    db_.reset();
  }

  // A master query and its two detail queries, attached to one adapter, open and empty.
  struct Order {
    explicit Order(Connection* c)
        : pedido(c, "qryPedido"), itens(c, "qryItens"), notas(c, "qryNotas") {
      pedido.SQL().SetText("SELECT * FROM PEDIDO WHERE ID = :ID");
      // No row exists yet, so the master opens empty.
      pedido.ParamByName("ID").SetValue(0);
      itens.SQL().SetText("SELECT * FROM ITEM WHERE PEDIDO_ID = :ID ORDER BY ID");
      notas.SQL().SetText("SELECT * FROM NOTA WHERE PEDIDO_ID = :ID ORDER BY ID");
      for (Query* q : {&pedido, &itens, &notas}) {
        // Each query buffers its changes and joins the adapter before the details are linked and
        // anything is opened.
        q->SetCachedUpdates(true);
        adapter.Add(*q);
      }
      itens.SetMasterSource(&pedido, "ID", "PEDIDO_ID");
      notas.SetMasterSource(&pedido, "ID", "PEDIDO_ID");
      for (Query* q : {&pedido, &itens, &notas}) q->Open();
    }
    Query pedido, itens, notas;
    SchemaAdapter adapter;
  };

  // Row counts of the three tables, read through a connection of its own.
  std::vector<int> counts() {
    // A separate connection keeps these counts outside the tested connection's transaction.
    Connection other(definition_);
    Query q(&other);
    q.Open(
        "SELECT (SELECT COUNT(*) FROM PEDIDO), (SELECT COUNT(*) FROM ITEM), "
        "(SELECT COUNT(*) FROM NOTA) FROM RDB$DATABASE");
    return {q.Fields()[0]->AsInteger(), q.Fields()[1]->AsInteger(), q.Fields()[2]->AsInteger()};
  }

  std::unique_ptr<testing::TestDatabase> db_;
  std::string definition_;
  std::unique_ptr<Connection> connection_;
};

// Ids given to every cached detail row at once need the detail unlinked for a moment; the new
// rows' defaults come from AfterInsert, before a JSON body sets what it carries.
TEST_F(ApplyTest, AnUnlinkedDetailShowsAllItsCachedRowsAndRelinkingFiltersThemAgain) {
  Order order(connection_.get());
  // This runs for each new item row, so QTD is 7 before the JSON values apply. An item carrying
  // "qtd": 3 keeps 3.
  order.itens.AfterInsert = [](Query& q) { q.FieldByName("QTD").SetValue(7); };
  for (int id : {1, 2}) {
    const Json body = {{"id", id},
                       {"cliente", "c"},
                       {"itens", {{{"id", id * 10}}, {{"id", id * 10 + 1}, {"qtd", 3}}}}};
    // Each body adds one master and, nested under "itens", its two items.
    serialize::LoadFromJson(order.pedido, &body);
  }
  EXPECT_EQ(order.itens.RecordCount(), 2);
  // Unlinked, the detail shows the cached items of both masters: four rows in ID order.
  order.itens.SetMasterSource(nullptr, "");
  std::vector<std::pair<int, int>> rows;
  for (order.itens.First(); !order.itens.Eof(); order.itens.Next()) {
    rows.emplace_back(order.itens.FieldByName("ID").AsInteger(),
                      order.itens.FieldByName("QTD").AsInteger());
  }
  EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{10, 7}, {11, 3}, {20, 7}, {21, 3}}));
  order.itens.SetMasterSource(&order.pedido, "ID", "PEDIDO_ID");
  // Relinked, the detail shows only the items of the current master. That is the last one loaded
  // (ID 2), so its first item is 20.
  ASSERT_EQ(order.itens.RecordCount(), 2);
  EXPECT_EQ(order.itens.FieldByName("ID").AsInteger(), 20);
}

TEST_F(ApplyTest, AdapterWritesMasterAndDetailsTogetherOrNothing) {
  struct Case {
    const char* name;
    Json body;
    std::vector<int> stored;
    std::string error;  // part of the database's message, "" when the apply succeeds
  };
  // In the second case the note fails, and the master and the item are not stored either, which
  // gives {0, 0, 0}.
  const std::vector<Case> cases = {
      {"all valid",
       Json::parse(R"({"id": 1, "cliente": "José", "itens": [{"id": 10, "qtd": 1},
                   {"id": 11, "qtd": 2}], "notas": [{"id": 20, "texto": "ok"}]})"),
       {1, 2, 1},
       ""},
      {"second detail violates NOT NULL",
       Json::parse(R"({"id": 1, "cliente": "José", "itens": [{"id": 10, "qtd": 1}],
                   "notas": [{"id": 20, "texto": null}]})"),
       {0, 0, 0},
       "validation error for column \"NOTA\".\"TEXTO\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Order order(connection_.get());
    serialize::LoadFromJson(order.pedido, &c.body);
    // The result is the number of rows that failed.
    int errors = order.adapter.ApplyUpdates(0);
    EXPECT_EQ(counts(), c.stored);
    if (c.error.empty()) {
      EXPECT_EQ(errors, 0);
      EXPECT_FALSE(order.adapter.UpdatesPending());
      // Details are deleted before PEDIDO, because they reference it, so the next case starts from
      // empty tables.
      connection_->ExecSQL("DELETE FROM ITEM");
      connection_->ExecSQL("DELETE FROM NOTA");
      connection_->ExecSQL("DELETE FROM PEDIDO");
      continue;
    }
    EXPECT_EQ(errors, 1);
    // Filtering to rows with errors leaves only the rejected note, and its error keeps the
    // database's message.
    order.notas.SetFilterChanges(rtHasErrors);
    ASSERT_EQ(order.notas.RecordCount(), 1);
    ASSERT_NE(order.notas.GetRowError(), nullptr);
    EXPECT_NE(order.notas.GetRowError()->message.find(c.error), std::string::npos)
        << order.notas.GetRowError()->message;
    // After a failure the changes stay cached, ready for another apply.
    EXPECT_TRUE(order.adapter.UpdatesPending());
  }
}

TEST_F(ApplyTest, UpdateWritesOnlyChangedColumnsAndFindsTheRowByItsOldKey) {
  connection_->ExecSQL("INSERT INTO PEDIDO (ID, CLIENTE, OBS, TOTAL) VALUES (1, 'A', 'obs', 10)");
  Query q(connection_.get());
  q.SetCachedUpdates(true);
  q.Open("SELECT * FROM PEDIDO");
  // Someone else changes OBS after we read the row; our update must not put the old one back.
  Connection other(definition_);
  other.ExecSQL("UPDATE PEDIDO SET OBS = 'theirs' WHERE ID = 1");
  q.Edit();
  // The key itself changes, from 1 to 2, so the update has to locate the row by its old value.
  q.FieldByName("ID").SetValue(2);
  q.FieldByName("CLIENTE").SetValue("Bé");
  q.FieldByName("TOTAL").SetValue("12.34");
  q.Post();
  ASSERT_EQ(q.ApplyUpdates(), 0);

  Query check(&other);
  check.Open("SELECT ID, CLIENTE, OBS, TOTAL FROM PEDIDO");
  ASSERT_EQ(check.RecordCount(), 1);
  EXPECT_EQ(check.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(check.FieldByName("CLIENTE").AsString(), "Bé");
  // OBS was not edited, so it is not written, and the other session's value survives.
  EXPECT_EQ(check.FieldByName("OBS").AsString(), "theirs");
  // 12.34 is stored as 1234 hundredths.
  EXPECT_EQ(check.FieldByName("TOTAL").AsValue(), Value(Decimal{1234, 2}));
}

TEST_F(ApplyTest, DeclaredFieldsWriteToTheirOriginsByKey) {
  connection_->ExecSQL("INSERT INTO PEDIDO (ID, CLIENTE) VALUES (1, 'um')");
  connection_->ExecSQL("INSERT INTO PEDIDO (ID, CLIENTE) VALUES (2, 'dois')");
  Query q(connection_.get());
  q.SetCachedUpdates(true);
  // Declared fields carry their own names, so the table the writes go to is set by hand.
  q.Update().UpdateTableName = "PEDIDO";
  q.AddField("CODIGO", ftInteger)
      .SetOrigin("ID")
      .SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
  // The origin may carry a table alias, and the write still reaches CLIENTE.
  q.AddField("NOME", ftString, 40).SetOrigin("P.CLIENTE");
  // ROTULO is computed and read-only, so it takes no part in the writes.
  q.AddField("ROTULO", ftString, 60).SetOrigin("ROTULO").SetReadOnly(true);
  q.Open(
      "SELECT P.ID AS CODIGO, P.CLIENTE AS NOME, 'x' || P.CLIENTE AS ROTULO FROM PEDIDO P "
      "ORDER BY P.ID");
  q.Edit();
  q.FieldByName("NOME").SetValue("one");
  q.Post();
  q.Next();
  // Row 2 is deleted, so only row 1, renamed "one", remains.
  q.Delete();
  ASSERT_EQ(q.ApplyUpdates(), 0);
  EXPECT_EQ(q.RecordCount(), 1);

  Query check(connection_.get());
  check.Open("SELECT ID, CLIENTE FROM PEDIDO");
  ASSERT_EQ(check.RecordCount(), 1);
  EXPECT_EQ(check.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(check.FieldByName("CLIENTE").AsString(), "one");
}

// A decimal column stores a whole number of 16, 32 or 64 bits (NUMERIC(4,2) a SMALLINT): a number
// past them is refused at load naming its field, on fields from the result and declared ones
// alike, and what fits is stored as sent.
TEST_F(ApplyTest, DecimalsPastWhatTheirColumnStoresAreRefusedAtLoad) {
  // P stores hundredths in 16 bits (-327.68 to 327.67) and M in 32 bits (-21474836.48 to
  // 21474836.47). G uses 64 bits and reaches INT64_MAX hundredths.
  const struct {
    const char* field;
    const char* sent;
    int64_t stored;  // hundredths
    bool refused;
  } cases[] = {
      {"P", "327.67", 32767, false},
      {"P", "-327.68", -32768, false},
      {"P", "400.00", 0, true},
      {"P", "327.68", 0, true},
      {"P", "-327.69", 0, true},
      {"M", "21474836.47", 2147483647, false},
      {"M", "-21474836.48", -2147483648, false},
      {"M", "21474836.48", 0, true},
      {"G", "400.00", 40000, false},
      {"G", "92233720368547758.07", INT64_MAX, false},
  };
  // Each case uses a fresh id, so the rows it stores never collide.
  int id = 0;
  for (const bool declared : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.field) + " " + c.sent + (declared ? " declared" : ""));
      Query q(connection_.get());
      q.SetCachedUpdates(true);
      if (declared) {
        q.AddField("ID", ftInteger);
        // Declared scale-2 BCD fields must keep the same limits as the fields taken from the
        // result.
        for (const char* name : {"P", "M", "G"}) q.AddField(name, ftBCD, 2);
      }
      // No row has ID 0, so the query opens empty and the load appends the row.
      q.Open("SELECT ID, P, M, G FROM VALORES WHERE ID = 0");
      const Json body = *web::ReadJson("{\"id\": " + std::to_string(++id) + ", \"" + c.field +
                                       "\": " + c.sent + "}");
      if (c.refused) {
        try {
          serialize::LoadFromJson(q, &body);
          ADD_FAILURE() << "loaded";
        } catch (const serialize::ValueRefused& e) {
          EXPECT_EQ(e.what(),
                    "Field '" + std::string(c.field) + "': Value " + c.sent + " is out of range");
        }
        // A refused load leaves no row behind.
        EXPECT_EQ(q.RecordCount(), 0);
        continue;
      }
      serialize::LoadFromJson(q, &body);
      ASSERT_EQ(q.ApplyUpdates(), 0);
      Query check(connection_.get());
      check.Open("SELECT " + std::string(c.field) +
                 " FROM VALORES WHERE ID = " + std::to_string(id));
      EXPECT_EQ(check.Fields()[0]->AsValue(), Value(Decimal{c.stored, 2}));
    }
  }
}

TEST_F(ApplyTest, QuotedNamesStayQuoted) {
  Query q(connection_.get());
  q.SetCachedUpdates(true);
  q.Open("SELECT * FROM \"Quoted\"");
  q.Append();
  q.FieldByName("Id").SetValue(1);
  q.FieldByName("Nome").SetValue("a");
  q.Post();
  ASSERT_EQ(q.ApplyUpdates(), 0);
  // The second apply edits the row that was just inserted, so the UPDATE must quote both the key
  // column and the changed column.
  q.Edit();
  q.FieldByName("Nome").SetValue("b");
  q.Post();
  ASSERT_EQ(q.ApplyUpdates(), 0);
  Query check(connection_.get());
  check.Open("SELECT \"Nome\" FROM \"Quoted\" WHERE \"Id\" = 1");
  EXPECT_EQ(check.Fields()[0]->AsString(), "b");
}

TEST_F(ApplyTest, FailedRowsKeepTheirErrorsAndTheApplyCanBeRetried) {
  // ID 5 already exists, so the second of the three appended rows clashes on the primary key.
  connection_->ExecSQL("INSERT INTO PEDIDO (ID, CLIENTE) VALUES (5, 'there')");
  Query q(connection_.get());
  q.SetCachedUpdates(true);
  q.Open("SELECT * FROM PEDIDO WHERE 1 = 0");
  for (int id : {1, 5, 3}) {
    q.Append();
    q.FieldByName("ID").SetValue(id);
    q.FieldByName("CLIENTE").SetValue("c" + std::to_string(id));
    q.Post();
  }
  // Passing -1 gives a result of one failed row.
  EXPECT_EQ(q.ApplyUpdates(-1), 1);
  EXPECT_EQ(counts()[0], 1);  // its own transaction was rolled back
  std::vector<int> failed;
  for (q.First(); !q.Eof(); q.Next())
    if (q.GetRowError() != nullptr) failed.push_back(q.FieldByName("ID").AsInteger());
  EXPECT_EQ(failed, std::vector<int>{5});

  // Row 2 is the one with ID 5. Giving it ID 2 removes the clash, and the retry stores all three
  // rows next to the existing one, four in all.
  q.SetRecNo(2);
  q.Edit();
  q.FieldByName("ID").SetValue(2);
  q.Post();
  EXPECT_EQ(q.ApplyUpdates(-1), 0);
  EXPECT_EQ(counts()[0], 4);
}

TEST_F(ApplyTest, ApplyInsideTheCallersTransactionLeavesTheEndToTheCaller) {
  Query q(connection_.get());
  q.SetCachedUpdates(true);
  q.Open("SELECT * FROM PEDIDO WHERE 1 = 0");
  // The transaction belongs to the caller, so the apply leaves it open, and the rollback discards
  // the insert.
  connection_->StartTransaction();
  q.Append();
  q.FieldByName("ID").SetValue(1);
  q.FieldByName("CLIENTE").SetValue("x");
  q.Post();
  ASSERT_EQ(q.ApplyUpdates(), 0);
  EXPECT_TRUE(connection_->InTransaction());
  connection_->Rollback();
  EXPECT_EQ(counts()[0], 0);
}

TEST_F(ApplyTest, WithoutCachedUpdatesAPostWritesAtOnce) {
  Query q(connection_.get());
  q.Open("SELECT * FROM PEDIDO WHERE 1 = 0");
  q.Append();
  q.FieldByName("ID").SetValue(1);
  q.FieldByName("CLIENTE").SetValue("x");
  q.Post();
  EXPECT_EQ(counts()[0], 1);
  q.Append();
  q.FieldByName("ID").SetValue(1);
  q.FieldByName("CLIENTE").SetValue("dup");
  // Without cached updates the duplicate key surfaces from Post itself. Nothing stays pending, and
  // the failed append is not kept as a record.
  EXPECT_THROW(q.Post(), DbError);
  EXPECT_FALSE(q.UpdatesPending());
  EXPECT_EQ(q.RecordCount(), 1);
}

TEST_F(ApplyTest, DetailsFetchOnlyTheRowsOfTheFetchedMastersAndNestInJson) {
  std::vector<std::string> rows;
  for (int m = 1; m <= 50; ++m) {
    rows.push_back("INSERT INTO PEDIDO (ID, CLIENTE) VALUES (" + std::to_string(m) + ", 'c')");
    // Master 2 gets no items. Every other master gets three items, with QTD 0, 1 and 2.
    for (int k = 0; k < 3 && m != 2; ++k)
      rows.push_back("INSERT INTO ITEM (ID, PEDIDO_ID, QTD) VALUES (" + std::to_string(m * 10 + k) +
                     ", " + std::to_string(m) + ", " + std::to_string(k) + ")");
  }
  db_->exec(rows);
  Query pedido(connection_.get(), "qryPedido");
  Query itens(connection_.get(), "qryItens");
  pedido.SQL().SetText("SELECT ID FROM PEDIDO ORDER BY ID");
  // Only three masters are fetched.
  pedido.Fetch().RecsMax = 3;
  itens.SQL().SetText("SELECT ID, QTD FROM ITEM WHERE PEDIDO_ID = :ID ORDER BY ID");
  // ID and PEDIDO_ID are hidden, so the JSON items show qtd alone.
  itens.AddField("ID", ftInteger).SetVisible(false);
  itens.AddField("QTD", ftInteger);
  itens.AddField("PEDIDO_ID", ftInteger).SetKind(fkInternalCalc).SetVisible(false);
  itens.SetMasterSource(&pedido, "ID", "PEDIDO_ID");

  Query stats(connection_.get());
  // Sums the rows this attachment has read from ITEM, using Firebird's monitoring tables.
  stats.SQL().SetText(
      "SELECT COALESCE(SUM(r.MON$RECORD_IDX_READS + r.MON$RECORD_SEQ_READS), 0) FROM "
      "MON$TABLE_STATS t JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$RECORD_STAT_ID JOIN "
      "MON$ATTACHMENTS a ON a.MON$STAT_ID = t.MON$STAT_ID WHERE a.MON$ATTACHMENT_ID = "
      "CURRENT_CONNECTION AND t.MON$TABLE_NAME = 'ITEM'");
  stats.Open();
  int64_t before = stats.Fields()[0]->AsLargeInt();
  pedido.Open();
  itens.Open();
  std::string json = serialize::to_json_array_text(pedido);
  stats.Close();
  stats.Open();
  // At most 12 reads are allowed. The three fetched masters own 6 items, far fewer than the 147 in
  // the table.
  EXPECT_LE(stats.Fields()[0]->AsLargeInt() - before, 12);
  // Master 2 has no items, so it carries no "itens" key.
  EXPECT_EQ(json,
            "[{\"id\":1,\"itens\":[{\"qtd\":0},{\"qtd\":1},{\"qtd\":2}]},{\"id\":2},"
            "{\"id\":3,\"itens\":[{\"qtd\":0},{\"qtd\":1},{\"qtd\":2}]}]");
}

}  // namespace
}  // namespace qxb::db
