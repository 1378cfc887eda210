// The catalogue service base over a test table: lists with query keys and counts, get by key
// with details, the write path (validation, constraint errors, rollback, outer transactions),
// and the change log written through a store that names an insert.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/utils/JSON.Helpers.h"
#include "platform/db/error.h"
#include "platform/serialize/dataset_json.h"
#include "service_test_env.h"
#include "test_service.h"

namespace qxb::testing {
namespace {

using Json = web::Json;

// Five types, with type 5 leaving VALOR null, and three items: 10 and 11 under type 1, 20 under
// type 2.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_databases();
    exec_qxb({"INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO, VALOR) VALUES (1, 'Alfa', 5)",
              "INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO, VALOR) VALUES (2, 'Beta', 15)",
              "INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO, VALOR) VALUES (3, 'Gama', 25)",
              "INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO, VALOR) VALUES (4, 'Delta', 35)",
              "INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO) VALUES (5, 'Ômega')",
              "INSERT INTO ITEM_TESTE (ID, CODIGO, NOME) VALUES (10, 1, 'a1')",
              "INSERT INTO ITEM_TESTE (ID, CODIGO, NOME) VALUES (11, 1, 'a2')",
              "INSERT INTO ITEM_TESTE (ID, CODIGO, NOME) VALUES (20, 2, 'b1')"});
  }

  // No holder means the service has no context, and a null store leaves the change log off.
  std::unique_ptr<TServiceTipoTeste> NewService(const ContextHolder* holder = nullptr,
                                                ILogDataBasePtr store = nullptr) {
    return TServiceBase::Create<TServiceTipoTeste>(holder ? holder->context : nullptr, store);
  }

  // Reads committed rows through a separate connection; comparing with kSeed shows a failed write
  // left the table as seeded.
  static std::vector<std::string> StoredCodes() {
    std::vector<std::string> codes;
    for (const auto& row : rows_qxb("SELECT CODIGO FROM TIPO_TESTE ORDER BY CODIGO")) {
      codes.push_back(row[0]);
    }
    return codes;
  }

  // Moves the query's cursor from First to Eof.
  static std::vector<std::string> Codes(db::Query& query) {
    std::vector<std::string> codes;
    for (query.First(); !query.Eof(); query.Next()) {
      codes.push_back(query.FieldByName("CODIGO").AsString());
    }
    return codes;
  }

  // valor defaults to JSON null, so records without it leave VALOR null.
  static Json Record(int code, const std::string& description, Json value = nullptr) {
    return Json{{"codigo", code}, {"descricao", description}, {"valor", value}};
  }

  const std::vector<std::string> kSeed = {"1", "2", "3", "4", "5"};
};

// Case 2 sorts 5,4,3,2,1, skips one and keeps two, giving 4,3, while the count stays 5. Case 3
// keeps the rows with VALOR over 10: 2, 3 and 4 (type 5's null VALOR never matches), and the limit
// of 2 leaves 2,3 while the count is 3. With ignore-recordcount the count is 0 and the count query
// is never opened.
TEST_F(ServiceTest, ListAllAppliesQueryKeysAndTheCountIgnoresThePage) {
  struct Case {
    std::map<std::string, std::string> keys;
    std::vector<std::string> page;
    int count;
  };
  const std::vector<Case> cases = {
      {{}, {"1", "2", "3", "4", "5"}, 5},
      {{{"sort", "T.CODIGO,desc"}, {"limit", "2"}, {"offset", "1"}}, {"4", "3"}, 5},
      {{{"fields", "T.VALOR,gt,10"}, {"sort", "T.CODIGO"}, {"limit", "2"}}, {"2", "3"}, 3},
      {{{"fields", "T.DESCRICAO,eq,Beta"}}, {"2"}, 1},
      {{{"fields", "T.CODIGO) or (1=1,eq,1"}}, {"1", "2", "3", "4", "5"}, 5},
      {{{"ignore-recordcount", "s"}, {"fields", "T.VALOR,gt,10"}}, {"2", "3", "4"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.empty() ? "no keys" : c.keys.begin()->first + "=" + c.keys.begin()->second);
    ContextHolder holder = make_context(c.keys);
    auto service = NewService(&holder);
    TQueryParams params = c.keys;
    db::Query& list = service->ListAll(params, true);
    // Without a sort key the row order is not fixed, so the codes are sorted before comparing.
    if (c.keys.count("sort") == 0) {
      std::vector<std::string> got = Codes(list);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, c.page);
    } else {
      EXPECT_EQ(Codes(list), c.page);
    }
    EXPECT_EQ(service->GetRecordCount(), c.count);
    if (c.keys.count("ignore-recordcount")) {
      EXPECT_FALSE(service->RecordCount().Active());
    }
  }
}

// 60 added rows plus the 5 seeded make 65. The default page is 50, and only "S" lifts it;
// lower-case "s" does not, unlike ignore-recordcount. The count is 65 in every case.
TEST_F(ServiceTest, ListAllWithoutPagingKeysAnswersAtMostFiftyRows) {
  std::vector<std::string> inserts;
  for (int code = 100; code < 160; ++code) {
    inserts.push_back("INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO) VALUES (" + std::to_string(code) +
                      ", 'x')");
  }
  exec_qxb(inserts);
  for (const auto& [keys, expected] :
       std::vector<std::pair<std::map<std::string, std::string>, int>>{
           {{}, 50}, {{{"ignore-pagination", "S"}}, 65}, {{{"ignore-pagination", "s"}}, 50}}) {
    ContextHolder holder = make_context(keys);
    auto service = NewService(&holder);
    TQueryParams params = keys;
    EXPECT_EQ(service->ListAll(params, true).RecordCount(), expected);
    EXPECT_EQ(service->GetRecordCount(), 65);
  }
}

// Only "S" and "s" count as true. With no context both the flag and QueryParams are empty. After
// SetContext the answer still follows the first context: its "S" wins over the second's "N".
TEST_F(ServiceTest, IgnorarRecordCountReadsOnlyTheFirstContext) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"S", true},
                                         {"s", true},
                                         {"N", false},
                                         {"yes", false},
                                         {"", false},
                                         {std::nullopt, false}}) {
    std::map<std::string, std::string> keys;
    if (c.value) keys["ignore-recordcount"] = *c.value;
    ContextHolder holder = make_context(keys);
    auto service = NewService(&holder);
    EXPECT_EQ(service->IgnorarRecordCount(), c.expected) << c.value.value_or("(absent)");
  }
  auto without_context = NewService();
  EXPECT_FALSE(without_context->IgnorarRecordCount());
  EXPECT_FALSE(without_context->QueryParams().has_value());

  ContextHolder first = make_context({{"ignore-recordcount", "S"}});
  ContextHolder second = make_context({{"ignore-recordcount", "N"}});
  auto service = NewService(&first);
  service->SetContext(second.context);
  EXPECT_TRUE(service->IgnorarRecordCount());
}

// The detail query is filtered by the master key: type 1 has two items. Asking for type 2 reuses
// the open query, leaving one item. An unknown key leaves both queries open and empty instead of
// closed.
TEST_F(ServiceTest, GetByIdRestrictsTheRecordAndItsDetails) {
  auto service = NewService();
  db::Query& found = service->GetById("1", true);
  ASSERT_FALSE(found.IsEmpty());
  EXPECT_EQ(found.FieldByName("DESCRICAO").AsString(), "Alfa");
  EXPECT_EQ(serialize::to_json_object(found)["itens"].size(), 2u);

  // The second call on the now open query only changes the parameter.
  db::Query& other = service->GetById("2", true);
  EXPECT_EQ(other.FieldByName("DESCRICAO").AsString(), "Beta");
  EXPECT_EQ(service->Itens().RecordCount(), 1);

  auto missing = NewService();
  db::Query& none = missing->GetById("999", true);
  EXPECT_TRUE(none.Active());
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_TRUE(missing->Itens().Active());
  EXPECT_TRUE(missing->Itens().IsEmpty());
}

// After Append, the state is still dsInsert with the new row in Cadastro, the service's own
// transaction is committed, and the after-success hook has run once. LOGIN_INC_TIP comes from the
// payload's user and DTA_INC_TIP is stamped; both _ALT_ columns stay null.
TEST_F(ServiceTest, AppendStoresTheRecordWithItsAuditColumns) {
  ContextHolder holder = make_context({}, ana_payload());
  auto service = NewService(&holder);
  ResponsePtr response = service->Append(Record(6, "Zeta", 7.5));
  EXPECT_TRUE(response->IsEmpty()) << response->ToString();
  EXPECT_EQ(service->State(), db::dsInsert);
  EXPECT_EQ(service->Cadastro().FieldByName("CODIGO").AsInteger(), 6);
  EXPECT_FALSE(service->GetConnection().InTransaction());
  EXPECT_EQ(service->after_success_calls, 1);

  auto rows = rows_qxb(
      "SELECT DESCRICAO, VALOR, LOGIN_INC_TIP, DTA_INC_TIP IS NOT NULL, DTA_ALT_TIP, "
      "LOGIN_ALT_TIP FROM TIPO_TESTE WHERE CODIGO = 6");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Zeta", "7.5", "ana", "True", "", ""}));
}

// With no payload nothing is stamped: the body's login_inc_tip is stored as sent, while
// login_alt_tip from the body still ends up null.
TEST_F(ServiceTest, AppendWithoutPayloadLeavesTheLoginAsLoaded) {
  auto service = NewService();
  Json body = Record(6, "Zeta");
  body["login_inc_tip"] = "do corpo";
  body["login_alt_tip"] = "do corpo";
  EXPECT_TRUE(service->Append(body)->IsEmpty());
  EXPECT_EQ(rows_qxb("SELECT LOGIN_INC_TIP, LOGIN_ALT_TIP FROM TIPO_TESTE WHERE CODIGO = 6")[0],
            (std::vector<std::string>{"do corpo", ""}));
}

// Each failure gives exactly one message, rolls back and skips the after-success hook. The refusal
// is a service message, while the other two carry the database's constraint name.
TEST_F(ServiceTest, FailedWritesStoreNothingAndAnswerMessages) {
  struct Case {
    const char* name;
    Json body;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"validation", Record(6, "recusar"), "Descrição recusada"},
      {"check constraint", Record(6, "Zeta", -1), "CK_TIPO_TESTE_VALOR"},
      {"duplicate key", Record(1, "Outra"), "PK_TIPO_TESTE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = NewService();
    ResponsePtr response = service->Append(c.body);
    ASSERT_TRUE(response->HasMessages());
    ASSERT_EQ(response->Messages()->size(), 1u);
    EXPECT_NE(response->ToString().find(c.message_part), std::string::npos) << response->ToString();
    EXPECT_FALSE(service->GetConnection().InTransaction());
    EXPECT_EQ(service->after_success_calls, 0);
    EXPECT_EQ(StoredCodes(), kSeed);
  }
  auto service = NewService();
  ResponsePtr refused = service->Append(Record(6, "recusar"));
  // A validation refusal names the column in upper case along with its text.
  EXPECT_EQ(refused->Messages()->at(0),
            (Json{{"field", "DESCRICAO"}, {"error", "Descrição recusada"}}));
}

// A missing body throws DbError with no transaction left open and nothing stored.
TEST_F(ServiceTest, AppendWithoutJsonRaisesBeforeWriting) {
  auto service = NewService();
  EXPECT_THROW(service->Append(std::nullopt), db::DbError);
  EXPECT_FALSE(service->GetConnection().InTransaction());
  EXPECT_EQ(StoredCodes(), kSeed);
}

// A refusal after the rows are applied and an exception thrown at the same point both end as a
// single message: the refusal's text or the exception's text. The applied row is rolled back
// either way.
TEST_F(ServiceTest, AfterApplyRefusalOrFailureRollsBackAppliedRows) {
  for (bool throws : {false, true}) {
    auto service = NewService();
    service->refuse_after_apply = !throws;
    service->throw_after_apply = throws;
    ResponsePtr response = service->Append(Record(6, "Zeta"));
    ASSERT_TRUE(response->HasMessages());
    EXPECT_EQ(response->ToString(), throws ? "falha no envio" : "E-mail recusado");
    EXPECT_EQ(service->after_success_calls, 0);
    EXPECT_FALSE(service->GetConnection().InTransaction());
    EXPECT_EQ(StoredCodes(), kSeed);
  }
}

// When the caller has already started a transaction, Append neither commits nor rolls back, even
// on refusal; the caller's Rollback undoes the insert.
TEST_F(ServiceTest, AnOuterTransactionIsLeftToItsOwner) {
  auto service = NewService();
  service->GetConnection().StartTransaction();
  EXPECT_TRUE(service->Append(Record(6, "Zeta"))->IsEmpty());
  EXPECT_TRUE(service->GetConnection().InTransaction());
  service->GetConnection().Rollback();
  EXPECT_EQ(StoredCodes(), kSeed);

  auto refusing = NewService();
  refusing->refuse_after_apply = true;
  refusing->GetConnection().StartTransaction();
  EXPECT_TRUE(refusing->Append(Record(6, "Zeta"))->HasMessages());
  EXPECT_TRUE(refusing->GetConnection().InTransaction());
  refusing->GetConnection().Rollback();
}

// SetUp() is called again so each case starts from the seeded rows. One bad element rolls back the
// elements before it; an empty array answers no messages and stores nothing.
TEST_F(ServiceTest, AppendArrayStoresAllOrNothing) {
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> stored;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"all valid",
       Json::array({Record(6, "A"), Record(7, "B"), Record(8, "C")}),
       {"1", "2", "3", "4", "5", "6", "7", "8"},
       ""},
      {"second refused", Json::array({Record(6, "A"), Record(7, "recusar"), Record(8, "C")}), kSeed,
       "Descrição recusada"},
      {"third violates a constraint",
       Json::array({Record(6, "A"), Record(7, "B"), Record(8, "C", -3)}), kSeed,
       "CK_TIPO_TESTE_VALOR"},
      {"empty", Json::array(), kSeed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto service = NewService();
    ResponsePtr response = service->AppendArray(c.body);
    if (c.message.empty()) {
      EXPECT_TRUE(response->IsEmpty()) << response->ToString();
    } else {
      ASSERT_EQ(response->Messages()->size(), 1u);
      EXPECT_NE(response->ToString().find(c.message), std::string::npos) << response->ToString();
    }
    EXPECT_FALSE(service->GetConnection().InTransaction());
    EXPECT_EQ(StoredCodes(), c.stored);
  }
}

// The non-object element throws EInvalidCast after a valid record, yet that record is not kept.
TEST_F(ServiceTest, AppendArrayWithANonObjectRaisesAndStoresNothing) {
  auto service = NewService();
  EXPECT_THROW(service->AppendArray(Json::array({Record(6, "A"), 7})), EInvalidCast);
  EXPECT_FALSE(service->GetConnection().InTransaction());
  EXPECT_EQ(StoredCodes(), kSeed);
}

// The insert columns keep their stored values ('rui' and the 2020 stamp) even though the body
// sends login_inc_tip. Only LOGIN_ALT_TIP (from the payload) and DTA_ALT_TIP are stamped, and the
// state stays dsEdit.
TEST_F(ServiceTest, UpdateStampsTheChangeAndKeepsTheInsertColumns) {
  exec_qxb(
      {"UPDATE TIPO_TESTE SET LOGIN_INC_TIP = 'rui', "
       "DTA_INC_TIP = '2020-01-02 03:04:05' WHERE CODIGO = 2"});
  ContextHolder holder = make_context({}, ana_payload());
  auto service = NewService(&holder);
  service->GetById("2", true);
  Json body = {{"descricao", "Beta nova"}, {"login_inc_tip", "outro"}};
  ResponsePtr response = service->Update(body);
  EXPECT_TRUE(response->IsEmpty()) << response->ToString();
  EXPECT_EQ(service->State(), db::dsEdit);
  auto rows = rows_qxb(
      "SELECT DESCRICAO, LOGIN_INC_TIP, DTA_INC_TIP, LOGIN_ALT_TIP, DTA_ALT_TIP IS NOT NULL "
      "FROM TIPO_TESTE WHERE CODIGO = 2");
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Beta nova", "rui", "2020-01-02 03:04:05.000", "ana",
                                               "True"}));
}

// A deletion the service refuses answers its message and keeps the row. Type 1 is referenced by
// items 10 and 11; with no store its delete answers the database error naming FK_ITEM_TESTE_TIPO
// and rolls back.
TEST_F(ServiceTest, DeleteRemovesTheRecordUnlessRefused) {
  auto service = NewService();
  service->GetById("3", true);
  EXPECT_TRUE(service->Delete()->IsEmpty());
  EXPECT_EQ(StoredCodes(), (std::vector<std::string>{"1", "2", "4", "5"}));

  auto refusing = NewService();
  refusing->refuse_delete = true;
  refusing->GetById("4", true);
  EXPECT_EQ(refusing->Delete()->ToString(), "Exclusão não permitida");
  EXPECT_EQ(StoredCodes(), (std::vector<std::string>{"1", "2", "4", "5"}));

  // A referenced record: the database's own text while the change log is off.
  auto referenced = NewService();
  referenced->GetById("1", true);
  ResponsePtr response = referenced->Delete();
  EXPECT_NE(response->ToString().find("FK_ITEM_TESTE_TIPO"), std::string::npos)
      << response->ToString();
  EXPECT_FALSE(referenced->GetConnection().InTransaction());
  EXPECT_EQ(StoredCodes(), (std::vector<std::string>{"1", "2", "4", "5"}));
}

// The adapter holds Cadastro then Itens. The items are stored with the master's CODIGO 6. Item id
// 10 already exists, so the PK_ITEM_TESTE failure also keeps master 7 out.
TEST_F(ServiceTest, ASchemaAdapterAppliesMasterAndItemsTogether) {
  auto service = TServiceBase::Create<TServiceTipoComItens>(nullptr);
  const auto& attached = service->Adapter().Queries();
  EXPECT_EQ(attached, (std::vector<db::Query*>{&service->Cadastro(), &service->Itens()}));

  Json body = Record(6, "Zeta");
  body["itens"] = Json::array({{{"id", 60}, {"nome", "z1"}}, {{"id", 61}, {"nome", "z2"}}});
  ResponsePtr response = service->Append(body);
  EXPECT_TRUE(response->IsEmpty()) << response->ToString();
  EXPECT_EQ(rows_qxb("SELECT ID, CODIGO FROM ITEM_TESTE WHERE CODIGO = 6 ORDER BY ID"),
            (std::vector<std::vector<std::string>>{{"60", "6"}, {"61", "6"}}));

  // An item that clashes with a stored one takes its master down with it.
  auto clashing = TServiceBase::Create<TServiceTipoComItens>(nullptr);
  Json bad = Record(7, "Eta");
  bad["itens"] = Json::array({{{"id", 10}, {"nome", "repetido"}}});
  ResponsePtr refused = clashing->Append(bad);
  EXPECT_NE(refused->ToString().find("PK_ITEM_TESTE"), std::string::npos) << refused->ToString();
  EXPECT_FALSE(clashing->GetConnection().InTransaction());
  EXPECT_TRUE(rows_qxb("SELECT 1 FROM TIPO_TESTE WHERE CODIGO = 7").empty());
}

// The filter keeps types 3 (25) and 4 (35), sorted by code, so the file holds 2 records with code
// 3 first. The process ends once, recorded as "ana:". The temp file name carries the process id.
// Without an export path the process still ends once, recorded differently.
TEST_F(ServiceTest, BackgroundExportWritesTheListAndEndsTheProcess) {
  ContextHolder holder =
      make_context({{"fields", "T.VALOR,gt,20"}, {"sort", "T.CODIGO"}}, ana_payload());
  auto service = NewService(&holder);
  std::string path = ::testing::TempDir() + "export_" + std::to_string(getpid()) + ".json";
  service->SetExportPath(path);
  service->ListAllProtocoloProcesso();
  EXPECT_EQ(service->ended, (std::vector<std::string>{"ana:"}));
  std::ifstream in(path);
  Json written = Json::parse(in);
  EXPECT_EQ(written["records"], 2);
  EXPECT_EQ(written["data"].size(), 2u);
  EXPECT_EQ(written["data"][0]["codigo"], 3);
  std::remove(path.c_str());

  auto without_path = NewService(&holder);
  without_path->ListAllProtocoloProcesso();
  ASSERT_EQ(without_path->ended.size(), 1u);
  EXPECT_NE(without_path->ended[0], "ana:");
}

}  // namespace
}  // namespace qxb::testing
