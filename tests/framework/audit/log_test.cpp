// The change-log factory on its own: records from named values, login records, the value texts
// and text-area marks of dataset records, skipped empty records and write failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/audit/Log.Impl.h"
#include "framework/audit/Log.h"
#include "framework/data/services/Data.Dictionary.Impl.h"
#include "tests/framework/data/services/service_test_env.h"

namespace qxb::testing {
namespace {

using Json = web::Json;

// Fixed timestamp passed to every log call, so the stored date (2024-03-05) and the record's
// "data" text (05/03/2024 13:04:05) can be asserted exactly.
const db::DateTime kWhen{{2024, 3, 5}, {13, 4, 5, 0}};

// Fixture that gives each test empty databases and one pooled connection, which every factory
// built by NewFactory shares.
class LogFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The databases are reset before the connection opens, so LOG_TESTE starts empty and the row
    // counts from Logs() start at zero.
    reset_databases();
    connection_ = std::make_unique<db::Connection>("QXB_Pooled");
  }

  // Wires a factory to the test log store, a fresh data dictionary, the fixture connection and a
  // user whose host name shows up as "computador" in records. Passing true selects the store whose
  // writes fail, which the write-failure test uses.
  ILogFactoryPtr NewFactory(bool broken = false) {
    auto user = std::make_unique<TUserLog>();
    user->UserName = "ana";
    user->Name = "Ana Lima";
    user->HostName = "estacao-7";
    ILogFactoryPtr factory = TLogFactory::New();
    // The user object is moved into the factory, so the local pointer is empty after this call.
    factory->SetLogDataBase(test_log_store(broken))
        .SetDataDictionary(TDataDictionaryImpl::New())
        .SetConnection(connection_.get())
        .SetUser(std::move(user));
    return factory;
  }

  // Reads every log row as strings in column order: 0 id, 1 date, 2 time, 3 user, 4 action code, 5
  // table, 6 JSON text.
  static std::vector<std::vector<std::string>> Logs() {
    return rows_qxb("SELECT ID, DATA, HORA, USUARIO, ACAO, TABELA, JSON FROM LOG_TESTE");
  }

  std::unique_ptr<db::Connection> connection_;
};

// A bare TLogImpl answers empty text for the insert statement and for every parameter name, and it
// has no ignored columns, which the test name treats as the log being off.
TEST(LogImpl, NamesNoStatementSoTheLogIsOff) {
  ILogDataBasePtr store = TLogImpl::New();
  for (const std::string& text :
       {store->InsertSQL(), store->IdParamName(), store->DateParamName(), store->TimeParamName(),
        store->ActionParamName(), store->JSONParamName(), store->TableParamName(),
        store->UserParamName()}) {
    EXPECT_EQ(text, "");
  }
  EXPECT_TRUE(store->IgnoredFieldNames().empty());
}

// A params record is written at once, with no Save. Its positive id matches the stored row.
// GetJSONLastLog is empty before the first write and equals the stored JSON after it.
TEST_F(LogFactoryTest, LogFromParamsWritesOneRecordAtOnceAndAnswersItsId) {
  auto factory = NewFactory();
  EXPECT_EQ(factory->GetJSONLastLog(), "");
  int64_t id = factory->LogFromParams(
      TActionLog::Relatorio, {{"fields", "ANO,gt,10;NOME,eq,Ana,Bia"}, {"mes", "3"}}, kWhen);
  EXPECT_GT(id, 0);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0][0], std::to_string(id));
  EXPECT_EQ(logs[0][1], "2024-03-05");
  EXPECT_EQ(logs[0][3], "ana");
  // Relatorio is stored as action code 11. Params records carry no table, so column 5 is empty.
  EXPECT_EQ(logs[0][4], "11");
  EXPECT_EQ(logs[0][5], "");
  EXPECT_EQ(logs[0][6], factory->GetJSONLastLog());
  Json record = Json::parse(logs[0][6]);
  EXPECT_EQ(record["data"], "05/03/2024 13:04:05");
  EXPECT_EQ(record["computador"], "estacao-7");
  EXPECT_EQ(record["alteracoes"],
            Json::array({{{"campo", "ANO"}, {"valor", "Maior 10"}, {"textArea", false}},
                         {{"campo", "NOME"}, {"valor", "Igual Ana, Bia"}, {"textArea", false}},
                         {{"campo", "mes"}, {"valor", "3"}, {"textArea", false}}}));
  // A second write answers a larger id, so ids grow from call to call.
  EXPECT_GT(factory->LogFromParams(TActionLog::SQL, {}, kWhen), id);
}

// A Login record is written at once without Save. It has no id, action code 4 and a JSON of
// exactly 7 keys with no "alteracoes", even though the dataset has a field.
TEST_F(LogFactoryTest, LoginIsWrittenAtOnceWithTheHeaderOnly) {
  auto factory = NewFactory();
  db::Query rows;
  rows.AddField("X", db::ftInteger);
  rows.CreateDataSet();
  factory->LogFromDataSet(TActionLog::Login, rows, nullptr, kWhen);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0][0], "");  // no id for login records
  EXPECT_EQ(logs[0][4], "4");
  Json record = Json::parse(logs[0][6]);
  EXPECT_EQ(record.size(), 7u);
  EXPECT_FALSE(record.contains("alteracoes"));
  EXPECT_EQ(record["acao"], 4);
}

// Per-field formatting for an Append: the memo field and the string field JSON_RAS are marked
// textArea, a false boolean becomes "N" and a null string becomes "Em branco". The field with
// provider flags 0 and the blob field are left out.
TEST_F(LogFactoryTest, DatasetRecordsFormatValuesAndMarkTextAreas) {
  auto factory = NewFactory();
  db::Query rows;
  rows.AddField("texto_ftr", db::ftMemo);
  rows.AddField("JSON_RAS", db::ftString, 40);
  rows.AddField("ATIVO", db::ftBoolean);
  rows.AddField("VAZIO", db::ftString, 10);
  rows.AddField("CONTA", db::ftInteger).SetProviderFlags(0);  // no provider flags: ignored
  rows.AddField("FOTO", db::ftBlob);                          // binary: ignored
  rows.CreateDataSet();
  rows.Append();
  rows.FieldByName("texto_ftr").SetValue(db::Value("longo"));
  rows.FieldByName("JSON_RAS").SetValue(db::Value("{}"));
  rows.FieldByName("ATIVO").SetValue(db::Value(false));
  rows.FieldByName("CONTA").SetValue(db::Value(3));
  rows.Post();
  factory->LogFromDataSet(TActionLog::Append, rows, nullptr, kWhen);
  // Dataset records, unlike params and login records, stay queued until Save writes them.
  EXPECT_TRUE(Logs().empty());  // queued until Save
  factory->Save();
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(Json::parse(logs[0][6])["alteracoes"],
            Json::array({{{"campo", "texto_ftr"}, {"valor", "longo"}, {"textArea", true}},
                         {{"campo", "JSON_RAS"}, {"valor", "{}"}, {"textArea", true}},
                         {{"campo", "ATIVO"}, {"valor", "N"}, {"textArea", false}},
                         {{"campo", "VAZIO"}, {"valor", "Em branco"}, {"textArea", false}}}));
}

// Runs the same update twice: changing only DTA_ALT queues a record that Save drops, while
// changing NOME writes one row.
TEST_F(LogFactoryTest, AnUpdateOfIgnoredColumnsOnlyQueuesARecordSaveSkips) {
  // The store ignores columns whose name holds "DTA_".
  for (const auto& [column, written] :
       std::vector<std::pair<std::string, size_t>>{{"DTA_ALT", 0}, {"NOME", 1}}) {
    SCOPED_TRACE(column);
    // Each pass resets the databases, since the log table would otherwise still hold the row from
    // the previous pass.
    reset_databases();
    auto factory = NewFactory();
    db::Query rows;
    rows.AddField("ID", db::ftInteger).SetProviderFlags(db::pfInUpdate | db::pfInKey);
    rows.AddField("DTA_ALT", db::ftString, 20);
    rows.AddField("NOME", db::ftString, 20);
    rows.SetCachedUpdates(true);
    rows.CreateDataSet();
    rows.Append();
    rows.FieldByName("ID").SetValue(db::Value(1));
    rows.Post();
    rows.CommitUpdates();
    rows.Edit();
    rows.FieldByName(column).SetValue(db::Value("novo"));
    rows.Post();
    factory->LogFromDataSet(TActionLog::Update, rows, nullptr, kWhen);
    factory->Save();
    EXPECT_EQ(Logs().size(), written);
  }
}

// With the broken store the first write throws. Its message must begin with CR LF and must contain
// the table name LOG_INEXISTENTE.
TEST_F(LogFactoryTest, AWriteFailureRaisesWithTheDatabaseText) {
  auto factory = NewFactory(true);
  try {
    factory->LogFromParams(TActionLog::SQL, {{"a", "b"}}, kWhen);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    std::string message = e.what();
    // rfind starting at position 0 can only match at the start, so this asserts that the message
    // begins with "\r\n".
    EXPECT_EQ(message.rfind("\r\n", 0), 0u) << message;
    EXPECT_NE(message.find("LOG_INEXISTENTE"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace qxb::testing
