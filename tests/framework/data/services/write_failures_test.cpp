// A write of the catalogue service that fails, over TCP on the private server of tests/fbserver:
// a failure of the server or of the link passes as the exception it is (the exception
// middleware's 500, as the same failure of a read), while what the database refuses because of
// the data stays the answer's message (400). Nothing of either is stored.
//
// The cases, by what fails while the row is written (a trigger of the table spins, or refuses):
//   the server does not answer within the bound  -> cut by the watchdog: 500, counted unanswered
//   the server ends the attachment               -> "connection shutdown": 500
//   the link is lost (a relay cut)               -> "Error reading data ...": 500
//   a check constraint, a duplicate key, a value too long, a conversion -> 400 message
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "platform/web/middlewares.h"
#include "service_test_env.h"
#include "test_service.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_database.h"

namespace qxb::testing {
namespace {

using Json = web::Json;
using Clock = std::chrono::steady_clock;

// The trigger's spin: longer than any bound of the cases, ended early by the cut or the shutdown.
constexpr int kSpinSeconds = 8;

class WriteFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    reset_databases();
    exec_qxb({"INSERT INTO TIPO_TESTE (CODIGO, DESCRICAO, VALOR) VALUES (1, 'Alfa', 5)"});
    static const bool made = [] {
      exec_qxb({"CREATE TABLE CURTO_TESTE (S VARCHAR(2))",
                "CREATE TABLE UNICO_TESTE (N INTEGER NOT NULL PRIMARY KEY)"});
      exec_qxb(
          {"INSERT INTO UNICO_TESTE (N) VALUES (1)",
           "CREATE TRIGGER TIPO_TESTE_FALHAS FOR TIPO_TESTE BEFORE INSERT AS\n"
           "DECLARE ATE TIMESTAMP;\n"
           "BEGIN\n"
           "  IF (NEW.DESCRICAO = 'girar') THEN BEGIN\n"
           "    ATE = DATEADD(" +
               std::to_string(kSpinSeconds) +
               " SECOND TO CAST('NOW' AS TIMESTAMP));\n"
               "    WHILE (CAST('NOW' AS TIMESTAMP) < ATE) DO BEGIN END\n"
               "  END\n"
               "  IF (NEW.DESCRICAO = 'truncar') THEN\n"
               "    INSERT INTO CURTO_TESTE (S) VALUES ('longo demais');\n"
               "  IF (NEW.DESCRICAO = 'duplicar') THEN INSERT INTO UNICO_TESTE (N) VALUES (1);\n"
               "  IF (NEW.DESCRICAO = 'converter') THEN NEW.VALOR = CAST(NEW.DESCRICAO AS "
               "INTEGER);\n"
               "END"});
      return true;
    }();
    (void)made;
  }

  // A definition on the test database with `extra` lines (another port, a bound).
  static std::string Define(const db::DefinitionLines& extra) {
    db::DefinitionLines lines = *db::ConnectionManager::Instance().Lines("QXB_Pooled");
    for (const std::string& line : extra) {
      const std::string key = line.substr(0, line.find('=') + 1);
      std::erase_if(lines, [&](const std::string& l) { return l.rfind(key, 0) == 0; });
      lines.push_back(line);
    }
    const std::string name = unique_name("QXB_Write");
    db::ConnectionManager::Instance().AddIfMissing(name, lines);
    return name;
  }

  static std::vector<std::string> StoredCodes() {
    std::vector<std::string> codes;
    for (const auto& row : rows_qxb("SELECT CODIGO FROM TIPO_TESTE ORDER BY CODIGO"))
      codes.push_back(row[0]);
    return codes;
  }
};

// What the module's exception middleware answers for what `write` throws.
web::Response Answered(const std::function<void()>& write) {
  web::Request request;
  web::Response response;
  web::HandleException(nullptr)(request, response, write);
  return response;
}

TEST_F(WriteFailures, AFailureOfTheServerIsAnsweredAsSuchAndARefusalOfTheDataAsAMessage) {
  if (!use_server()) GTEST_SKIP() << "no Firebird server configured";
  TcpRelay relay(static_cast<unsigned>(std::stoul(std::getenv("QXB_TEST_FB_PORT"))));
  enum class Fault { kNone, kEndAttachment, kCutLink };
  const struct {
    const char* what;
    Json body;
    db::DefinitionLines definition;
    Fault fault;
    bool server_failure;  // answered 500 {"error": ...}; otherwise the answer's message
    std::string text;     // part of the error's text
  } cases[] = {
      {"call cut by the bound",
       {{"codigo", 6}, {"descricao", "girar"}},
       {"CommandTimeout=1000"},
       Fault::kNone,
       true,
       "No answer from the database server within"},
      {"attachment ended by the server",
       {{"codigo", 6}, {"descricao", "girar"}},
       {},
       Fault::kEndAttachment,
       true,
       "connection shutdown"},
      {"link lost",
       {{"codigo", 6}, {"descricao", "girar"}},
       {"Port=" + std::to_string(relay.port())},
       Fault::kCutLink,
       true,
       "Error reading data from the connection"},
      {"check constraint",
       {{"codigo", 6}, {"descricao", "Zeta"}, {"valor", -1}},
       {"CommandTimeout=30000"},
       Fault::kNone,
       false,
       "CK_TIPO_TESTE_VALOR"},
      {"duplicate key",
       {{"codigo", 6}, {"descricao", "duplicar"}},
       {},
       Fault::kNone,
       false,
       "UNICO_TESTE"},
      {"value too long",
       {{"codigo", 6}, {"descricao", "truncar"}},
       {},
       Fault::kNone,
       false,
       "string right truncation"},
      {"conversion",
       {{"codigo", 6}, {"descricao", "converter"}},
       {},
       Fault::kNone,
       false,
       "conversion error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto service = TServiceBase::Create<TServiceTipoTeste>(nullptr);
    service->GetConnection().SetConnectionDefName(Define(c.definition));
    ResponsePtr response;
    size_t unanswered = 0;  // by the write's thread, as the database's share counts them
    std::future<web::Response> answer = std::async(std::launch::async, [&] {
      const size_t before = db::unanswered_calls();
      web::Response answered = Answered([&] { response = service->Append(c.body); });
      unanswered = db::unanswered_calls() - before;
      return answered;
    });
    if (c.fault != Fault::kNone) {
      const int64_t attachment = running_statement_attachment("QXB_Pooled", "TIPO_TESTE");
      ASSERT_NE(attachment, 0) << "the write did not reach its trigger";
      if (c.fault == Fault::kCutLink) relay.Cut();
      if (c.fault == Fault::kEndAttachment)
        exec_qxb({"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " +
                  std::to_string(attachment)});
    }
    const web::Response got = answer.get();
    if (c.server_failure) {
      const std::string error = got.json ? (*got.json)["error"].get<std::string>() : "";
      EXPECT_EQ(got.status, 500) << error;
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      EXPECT_EQ(response, nullptr) << response->ToString();
    } else {
      EXPECT_EQ(got.status, 200);
      ASSERT_NE(response, nullptr);
      ASSERT_TRUE(response->HasMessages());
      EXPECT_NE(response->ToString().find(c.text), std::string::npos) << response->ToString();
    }
    // The database's share counts the calls the server left unanswered, and only those.
    EXPECT_EQ(unanswered, c.fault == Fault::kNone && c.server_failure ? 1u : 0u);
    EXPECT_FALSE(service->GetConnection().InTransaction());
    service.reset();
    EXPECT_EQ(StoredCodes(), std::vector<std::string>{"1"});
  }
}

}  // namespace
}  // namespace qxb::testing
