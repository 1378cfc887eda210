// A write whose exchange with the server loses one answer, each answer in turn: a relay between
// the layer and the server drops the k-th piece the server sends and ends the link, for every k
// up to the last answer of the write. What was sent before the commit went with the link and
// runs again; once the commit was sent its outcome is unknown and the caller is told so, and the
// write never runs again: the row is stored at most once, and exactly once when the call
// succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

class LostAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    if (!testing::use_server()) GTEST_SKIP() << "the embedded engine has no link to lose";
    db_ = std::make_unique<testing::TestDatabase>(
        testing::kEmptyDatabase, "UTF8", std::vector<std::string>{"CREATE TABLE T (ID INTEGER)"});
  }

  int stored(int id) {
    auto c = Connection::FromLines(db_->lines("UTF8"));
    Query q(c.get());
    q.SQL().SetText("SELECT COUNT(*) FROM T WHERE ID = :id");
    q.ParamByName("id").SetValue(id);
    q.Open();
    return q.Fields()[0]->AsInteger();
  }

  std::unique_ptr<testing::TestDatabase> db_;
};

//   the write                                 the answer lost before the commit   after it
//   a connection's ExecSQL (its own transaction)  runs again: stored once             unknown
//   a query's ExecSQL (its own transaction)       runs again: stored once             unknown
//   a query's ExecSQL in an explicit transaction  fails: nothing stored               unknown
// "unknown": CommitOutcomeUnknown, the row stored once or not at all.
TEST_F(LostAnswerTest, AWriteIsStoredAtMostOnceWhicheverAnswerIsLost) {
  testing::TcpRelay relay(static_cast<unsigned>(std::stoul(std::getenv("QXB_TEST_FB_PORT"))));
  DefinitionLines lines = db_->lines("UTF8", {"Pooled=True"});
  for (auto& line : lines)
    if (line.rfind("Port=", 0) == 0) line = "Port=" + std::to_string(relay.port());
  const std::string name = testing::unique_name("LOST_ANSWER");
  ConnectionManager::Instance().AddIfMissing(name, lines);

  enum Write { kConnectionExec, kQueryExec, kExplicitTransaction };
  struct Case {
    const char* name;
    Write write;
  } cases[] = {
      {"a connection's ExecSQL", kConnectionExec},
      {"a query's ExecSQL", kQueryExec},
      {"in an explicit transaction", kExplicitTransaction},
  };
  int next_id = 0;
  for (const Case& c : cases) {
    bool reached_the_end = false;
    for (int k = 1; k <= 60 && !reached_the_end; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", answer " + std::to_string(k) + " lost");
      const int id = ++next_id;
      Connection connection(name);
      connection.Open();
      relay.SwallowAnswer(k);
      std::string failure;
      bool outcome_unknown = false;
      try {
        if (c.write == kConnectionExec) {
          connection.ExecSQL("INSERT INTO T (ID) VALUES (" + std::to_string(id) + ")");
        } else {
          std::unique_ptr<Transaction> tx;
          if (c.write == kExplicitTransaction) tx = std::make_unique<Transaction>(connection);
          Query q(&connection);
          q.SQL().SetText("INSERT INTO T (ID) VALUES (:id)");
          q.ParamByName("id").SetValue(id);
          q.ExecSQL();
          if (tx) tx->Commit();
        }
      } catch (const CommitOutcomeUnknown& e) {
        outcome_unknown = true;
        failure = e.what();
      } catch (const DbError& e) {
        failure = e.what();
      }
      reached_the_end = !relay.Swallowed();
      relay.SwallowAnswer(0);
      connection.Close();
      const int rows = stored(id);
      EXPECT_LE(rows, 1);
      if (failure.empty()) {
        EXPECT_EQ(rows, 1);
      } else if (outcome_unknown) {
        EXPECT_NE(failure.find("may still have been stored"), std::string::npos) << failure;
      } else {
        // Only a write in the caller's own transaction fails before its commit, and stores nothing.
        EXPECT_EQ(c.write, kExplicitTransaction) << failure;
        EXPECT_EQ(rows, 0) << failure;
      }
      if (reached_the_end) {
        EXPECT_TRUE(failure.empty()) << failure;
      }
    }
    EXPECT_TRUE(reached_the_end) << c.name << ": more answers than the test counts";
  }
}

}  // namespace
}  // namespace qxb::db
