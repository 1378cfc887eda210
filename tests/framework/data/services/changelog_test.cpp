// The change log of the service base under a store that names an insert into LOG_TESTE: one
// record per inserted, updated and deleted row, written inside the request's transaction, and
// the required-column check and foreign-key message that come with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/db/error.h"
#include "service_test_env.h"
#include "test_service.h"

namespace qxb::testing {
namespace {

using Json = web::Json;

// One LOG_TESTE row read back through rows_qxb: every column as text ("" for null), with the JSON
// column parsed so tests can index into it.
struct LogRow {
  std::string id, usuario, acao, tabela;
  Json json;
};

// Seeds types 1 and 2 and item 10 under type 1, plus a dictionary entry for tipo_teste with
// captions for DESCRICAO and VALOR and a required rule on VALOR.
class ChangeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_databases();
    // Item 10 references type 1, which is what makes deleting type 1 fail in
    // AReferencedRecordGetsTheRelationMessage.
    exec_qxb({"INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO, VALOR) VALUES (1, 'Alfa', 5)",
              "INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO, VALOR) VALUES (2, 'Beta', 15)",
              "INSERT INTO ITEM_TESTE (ID, CODIGO, NOME) VALUES (10, 1, 'a1')"});
    exec_fluxo({"INSERT INTO doc_dicionario_tabela VALUES (1, 'tipo_teste', 'Tipos', 'N')",
                "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr, descricao_atr) "
                "VALUES (11, 1, 'DESCRICAO', 'Descrição')",
                "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr, descricao_atr) "
                "VALUES (12, 1, 'VALOR', 'Valor')",
                "INSERT INTO doc_atributo_obrigatorio VALUES (100, 12, 'Informe o valor', 'S')"});
  }

  // Replaces holder_ on each call. with_payload=false builds a context with no session payload,
  // which turns the log off; broken=true picks the store whose insert targets a table that does
  // not exist.
  std::unique_ptr<TServiceTipoTeste> NewService(bool with_payload = true, bool broken = false) {
    holder_ = make_context({}, with_payload ? std::optional<Json>(ana_payload()) : std::nullopt);
    return TServiceBase::Create<TServiceTipoTeste>(holder_.context, test_log_store(broken));
  }

  // Ordered by ACAO, so inserts (0) come before updates (1) and deletes (2); in
  // DeletesAndArraysAreLoggedPerRow this puts the delete at index 2.
  static std::vector<LogRow> Logs() {
    std::vector<LogRow> logs;
    for (const auto& row :
         rows_qxb("SELECT ID, USUARIO, ACAO, TABELA, JSON FROM LOG_TESTE ORDER BY ACAO")) {
      logs.push_back({row[0], row[1], row[2], row[3], Json::parse(row[4])});
    }
    return logs;
  }

  // The entry shape of an inserted, deleted or key column; changed columns in an update also carry
  // "novo" with the new value.
  static Json Entry(const std::string& campo, const std::string& valor) {
    return Json{{"campo", campo}, {"valor", valor}, {"textArea", false}};
  }

  ContextHolder holder_;
};

// The ID column reads back as "", and ACAO 0 marks an insert. Columns with no dictionary caption
// (CODIGO, the LOGIN_ columns) are logged under their own names. VALOR 7.5 is written "7,50", and
// the null LOGIN_ALT_TIP is written "Em branco".
TEST_F(ChangeLogTest, AnAppendWritesOneRecordWithTheHeaderAndEveryColumn) {
  auto service = NewService();
  Json body = {{"codigo", 6}, {"descricao", "Zeta"}, {"valor", 7.5}};
  ASSERT_TRUE(service->Append(body)->IsEmpty());
  std::vector<LogRow> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].id, "");
  EXPECT_EQ(logs[0].usuario, "ana");
  EXPECT_EQ(logs[0].acao, "0");
  EXPECT_EQ(logs[0].tabela, "TIPO_TESTE");
  std::vector<std::string> keys;
  for (const auto& item : logs[0].json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"acao", "computador", "ip", "usuarioWindows",
                                      "usuarioSistema", "loginSistema", "data", "alteracoes"}));
  EXPECT_EQ(logs[0].json["acao"], 0);
  EXPECT_EQ(logs[0].json["ip"], "10.0.0.7");
  EXPECT_EQ(logs[0].json["computador"], "");
  EXPECT_EQ(logs[0].json["usuarioSistema"], "Ana Lima");
  EXPECT_EQ(logs[0].json["loginSistema"], "ana");
  // The DTA_ columns are ignored by the store; captions come from the dictionary.
  EXPECT_EQ(logs[0].json["alteracoes"],
            Json::array({Entry("CODIGO", "6"), Entry("Descrição", "Zeta"), Entry("Valor", "7,50"),
                         Entry("LOGIN_INC_TIP", "ana"), Entry("LOGIN_ALT_TIP", "Em branco")}));
}

// Only DESCRICAO changed in the body, so VALOR is absent. LOGIN_ALT_TIP appears because the update
// stamps it from the payload, going from blank to "ana". The key CODIGO is logged with its value
// and no "novo".
TEST_F(ChangeLogTest, AnUpdateLogsTheKeyAndTheChangedColumnsOnly) {
  auto service = NewService();
  service->GetById("2", true);
  ASSERT_TRUE(service->Update(Json{{"descricao", "Beta nova"}})->IsEmpty());
  std::vector<LogRow> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].acao, "1");
  EXPECT_EQ(
      logs[0].json["alteracoes"],
      Json::array(
          {Entry("CODIGO", "2"),
           {{"campo", "Descrição"}, {"valor", "Beta"}, {"novo", "Beta nova"}, {"textArea", false}},
           {{"campo", "LOGIN_ALT_TIP"},
            {"valor", "Em branco"},
            {"novo", "ana"},
            {"textArea", false}}}));
}

// The delete logs the row's old values: index 1 of its alteracoes is DESCRICAO with "Beta". Each
// element of the appended array gets its own insert record.
TEST_F(ChangeLogTest, DeletesAndArraysAreLoggedPerRow) {
  auto remover = NewService();
  remover->GetById("2", true);
  ASSERT_TRUE(remover->Delete()->IsEmpty());
  auto adder = NewService();
  Json rows = Json::array({{{"codigo", 7}, {"descricao", "A"}, {"valor", 1}},
                           {{"codigo", 8}, {"descricao", "B"}, {"valor", 2}}});
  ASSERT_TRUE(adder->AppendArray(rows)->IsEmpty());
  std::vector<LogRow> logs = Logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].acao, "0");
  EXPECT_EQ(logs[1].acao, "0");
  EXPECT_EQ(logs[2].acao, "2");
  EXPECT_EQ(logs[2].json["alteracoes"][1], Entry("Descrição", "Beta"));
}

// Sorted because the order in which the adapter's queries log is not fixed by this test; one
// record per item row plus one for the master.
TEST_F(ChangeLogTest, EveryRowInsertedThroughTheAdapterIsLogged) {
  holder_ = make_context({}, ana_payload());
  auto service = TServiceBase::Create<TServiceTipoComItens>(holder_.context, test_log_store());
  Json body = {{"codigo", 6}, {"descricao", "Z"}, {"valor", 1}};
  body["itens"] = Json::array({{{"id", 60}, {"nome", "z1"}}, {{"id", 61}, {"nome", "z2"}}});
  ASSERT_TRUE(service->Append(body)->IsEmpty());
  std::vector<std::string> tables;
  for (const LogRow& log : Logs()) tables.push_back(log.acao + " " + log.tabela);
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"0 ITEM_TESTE", "0 ITEM_TESTE", "0 TIPO_TESTE"}));
}

// The refused append must leave no log row either; Logs().empty() further down covers both
// services.
TEST_F(ChangeLogTest, TheLogCommitsOrRollsBackWithTheData) {
  auto refusing = NewService();
  refusing->refuse_after_apply = true;
  EXPECT_TRUE(
      refusing->Append(Json{{"codigo", 6}, {"descricao", "Z"}, {"valor", 1}})->HasMessages());

  // A log table missing from the installation is a failure of the server, not a refusal of the
  // data: it passes as the exception it is (answered 500), and the write is rolled back with it.
  auto broken = NewService(true, true);
  // The DbError escapes Append instead of becoming a message, and the checks after it show neither
  // the log row nor type 6 was kept.
  EXPECT_THROW(broken->Append(Json{{"codigo", 6}, {"descricao", "Z"}, {"valor", 1}}), db::DbError);
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(rows_qxb("SELECT 1 FROM TIPO_TESTE WHERE CODIGO = 6").empty());
}

// VALOR is omitted yet both appends succeed, so the required-column check is off whenever the log
// is off: once for lack of a payload, and once because Create gets no store.
TEST_F(ChangeLogTest, WithoutAPayloadOrWithTheSystemStoreTheLogStaysOff) {
  auto anonymous = NewService(false);
  EXPECT_TRUE(anonymous->Append(Json{{"codigo", 6}, {"descricao", "Z"}})->IsEmpty());
  holder_ = make_context({}, ana_payload());
  auto system_store = TServiceBase::Create<TServiceTipoTeste>(holder_.context);
  EXPECT_TRUE(system_store->Append(Json{{"codigo", 7}, {"descricao", "Z"}})->IsEmpty());
  EXPECT_TRUE(Logs().empty());
}

// The message names the column (VALOR), not its caption, and carries the rule's text. The row is
// not stored.
TEST_F(ChangeLogTest, TheRequiredColumnCheckRunsWithTheLog) {
  auto service = NewService();
  auto response = service->Append(Json{{"codigo", 6}, {"descricao", "Z"}});
  ASSERT_TRUE(response->HasMessages());
  EXPECT_EQ(*response->Messages(),
            Json::array({{{"field", "VALOR"}, {"error", "Informe o valor"}}}));
  EXPECT_TRUE(rows_qxb("SELECT 1 FROM TIPO_TESTE WHERE CODIGO = 6").empty());
}

// With the log on, the foreign-key failure becomes this message naming the referencing table in
// lower case. Without a store, services_test's DeleteRemovesTheRecordUnlessRefused gets the
// database's own text instead.
TEST_F(ChangeLogTest, AReferencedRecordGetsTheRelationMessage) {
  auto service = NewService();
  service->GetById("1", true);
  EXPECT_EQ(service->Delete()->ToString(),
            "Não é possível excluir este registro, pois ele está relacionado com a(o) "
            "\"item_teste\" do sistema.");
  EXPECT_TRUE(Logs().empty());
}

}  // namespace
}  // namespace qxb::testing
