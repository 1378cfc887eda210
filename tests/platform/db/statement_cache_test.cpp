// Statements kept per pooled attachment, the kept read transaction and the pool's order and
// bound, checked against what the engine itself reports (MON$ tables) wherever it can.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/db/attachment.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using Clock = std::chrono::steady_clock;

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<testing::TestDatabase>(
        testing::kEmptyDatabase, "UTF8",
        std::vector<std::string>{
            "CREATE TABLE T (N INTEGER, S VARCHAR(20))", "INSERT INTO T VALUES (1, 'um')",
            "INSERT INTO T VALUES (2, 'dois')", "INSERT INTO T VALUES (3, 'tres')"});
    admin_ = Connection::FromLines(db_->lines("UTF8"));
  }
  void TearDown() override {
    admin_.reset();
    db_.reset();
  }

  std::string pooled(const DefinitionLines& extra = {}) {
    DefinitionLines lines = {"Pooled=True", "POOL_MaximumItems=1"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return db_->define("UTF8", lines);
  }

  static int64_t scalar(Connection& c, const std::string& sql) {
    Query q(&c);
    q.Open(sql);
    return q.Fields()[0]->AsLargeInt();
  }
  static int64_t attachment_id(Connection& c) {
    return scalar(c, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  }

  // Prepared statements of attachment `id` with the text `sql`, by the engine's statement ids.
  std::set<int64_t> statements_of(int64_t id, const std::string& sql) {
    Query q(admin_.get());
    q.SQL().SetText(
        "SELECT MON$STATEMENT_ID FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = :a AND "
        "CAST(MON$SQL_TEXT AS VARCHAR(2000)) = :t");
    q.ParamByName("a").SetValue(id);
    q.ParamByName("t").SetValue(sql);
    std::set<int64_t> ids;
    // A monitoring snapshot lasts as long as its transaction: a fresh one per look.
    Transaction tx(*admin_);
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) ids.insert(q.Fields()[0]->AsLargeInt());
    return ids;
  }

  std::string read_s(const std::string& name, int n) {
    Connection c(name);
    Query q(&c);
    q.SQL().SetText("SELECT S FROM T WHERE N = :n");
    q.ParamByName("n").SetValue(n);
    q.Open();
    return q.IsEmpty() ? "" : q.Fields()[0]->AsString();
  }

  std::unique_ptr<testing::TestDatabase> db_;
  std::unique_ptr<Connection> admin_;
};

const char* const kByKey = "SELECT S FROM T WHERE N = ?";

TEST_F(StatementCacheTest, ARerunWithOtherValuesRunsTheSamePreparedStatement) {
  const std::string name = pooled();
  EXPECT_EQ(read_s(name, 1), "um");
  int64_t att;
  {
    Connection c(name);
    att = attachment_id(c);
  }
  std::set<int64_t> first = statements_of(att, kByKey);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(read_s(name, 3), "tres");
  EXPECT_EQ(read_s(name, 2), "dois");
  EXPECT_EQ(read_s(name, 9), "");
  EXPECT_EQ(statements_of(att, kByKey), first);
}

// A kept statement keeps the input layout of its last run and builds another when a text's
// length, a null or the kind of value changes, and after a value that could not be converted.
TEST_F(StatementCacheTest, AKeptStatementSendsEachRunsValuesWhateverTheLastRunsLayout) {
  // WIN1252 on the wire, so that a text can fail to convert before anything is sent.
  const std::string name = db_->define("WIN1252", {"Pooled=True", "POOL_MaximumItems=1"});
  const std::string sql =
      "SELECT CAST(:a AS VARCHAR(20)) || '|' || COALESCE(CAST(:b AS VARCHAR(20)), '-') || '|' || "
      "COALESCE(OCTET_LENGTH(CAST(:c AS VARCHAR(8) CHARACTER SET OCTETS)), -1) FROM RDB$DATABASE";
  struct Run {
    Value a, b, c;
    std::string expected;  // "" when the run must fail
  };
  const std::vector<Run> runs = {
      {Value(std::string("abc")), Value(std::string("x")), Value(), "abc|x|-1"},
      {Value(std::string("abc")), Value(std::string("y")), Value(), "abc|y|-1"},
      {Value(std::string("abcdef")), Value(), Value(Bytes{std::string("\0\1\2", 3)}), "abcdef|-|3"},
      {Value(std::string("ab")), Value(int64_t{42}), Value(Bytes{"z"}), "ab|42|1"},
      {Value(std::string("ação")), Value(std::string("é")), Value(), "ação|é|-1"},
      // U+65E5 has no WIN1252 form: the run fails before anything is sent.
      {Value(std::string("abcdefgh")), Value(std::string("\xe6\x97\xa5")), Value(), ""},
      {Value(std::string("abcdefgh")), Value(std::string("q")), Value(), "abcdefgh|q|-1"},
      {Value(std::string("a")), Value(std::string("qqqqqqqqqqqqqqq")), Value(),
       "a|qqqqqqqqqqqqqqq|-1"},
  };
  Connection c(name);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    Query q(&c);
    q.SQL().SetText(sql);
    q.ParamByName("a").SetValue(runs[i].a);
    q.ParamByName("b").SetValue(runs[i].b);
    q.ParamByName("c").SetValue(runs[i].c);
    if (runs[i].expected.empty()) {
      EXPECT_THROW(q.Open(), DbError);
      continue;
    }
    q.Open();
    EXPECT_EQ(q.Fields()[0]->AsString(), runs[i].expected);
  }
  // All of it ran on one prepared statement (the engine sees the names as markers).
  std::string marked = sql;
  for (const char* p : {":a", ":b", ":c"}) marked.replace(marked.find(p), 2, "?");
  EXPECT_EQ(statements_of(attachment_id(c), marked).size(), 1u);
}

TEST_F(StatementCacheTest, TwoUsersOfOneTextAtOnceGetStatementsOfTheirOwn) {
  Connection c(pooled());
  Query a(&c), b(&c);
  for (auto [q, n] : {std::pair{&a, 1}, std::pair{&b, 2}}) {
    q->SQL().SetText("SELECT S FROM T WHERE N = :n");
    q->ParamByName("n").SetValue(n);
    q->Open();
  }
  EXPECT_EQ(a.Fields()[0]->AsString(), "um");
  EXPECT_EQ(b.Fields()[0]->AsString(), "dois");

  // Two cursors of one text open together on one attachment, fetched in turns.
  detail::Attachment& att = c.attachment();
  Firebird::ITransaction* tx = att.read_transaction();
  const std::string sql = "SELECT N FROM T WHERE N >= ? ORDER BY N";
  {
    detail::StatementLease first = att.lease(sql, tx);
    detail::StatementLease second = att.lease(sql, tx);
    first->bind(0, Value(int64_t{1}));
    second->bind(0, Value(int64_t{2}));
    first->execute(tx);
    second->execute(tx);
    std::vector<Value> row;
    std::vector<int64_t> from_first, from_second;
    for (int turn = 0; turn < 3; ++turn) {
      if (first->fetch(tx, row)) from_first.push_back(row[0].as_int64());
      if (second->fetch(tx, row)) from_second.push_back(row[0].as_int64());
    }
    EXPECT_EQ(from_first, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(from_second, (std::vector<int64_t>{2, 3}));
  }
  size_t kept = att.cached_statements();
  // Both went back; the next two users of the text find them, with no cursor left open.
  detail::StatementLease again = att.lease(sql, tx);
  detail::StatementLease and_again = att.lease(sql, tx);
  EXPECT_EQ(att.cached_statements(), kept - 2);
  and_again->bind(0, Value(int64_t{3}));
  and_again->execute(tx);
  std::vector<Value> row;
  ASSERT_TRUE(and_again->fetch(tx, row));
  EXPECT_EQ(row[0].as_int64(), 3);
}

TEST_F(StatementCacheTest, ALostAttachmentTakesItsStatementsWithIt) {
  const std::string name = pooled();
  EXPECT_EQ(read_s(name, 1), "um");
  int64_t first;
  {
    Connection c(name);
    first = attachment_id(c);
  }
  ASSERT_EQ(statements_of(first, kByKey).size(), 1u);
  admin_->ExecSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(first));
  EXPECT_EQ(read_s(name, 2), "dois");
  Connection c(name);
  int64_t second = attachment_id(c);
  EXPECT_NE(second, first);
  EXPECT_EQ(statements_of(second, kByKey).size(), 1u);
}

TEST_F(StatementCacheTest, ChangedMetadataIsSeenOnceAKeptStatementExpires) {
  // The engine runs a kept statement on the table's format it was prepared against, so only a
  // statement prepared anew sees an added column.
  const std::string name = pooled({"POOL_StatementExpireTimeout=200"});
  auto columns = [&] {
    Connection c(name);
    Query q(&c);
    q.Open("SELECT * FROM T WHERE N = 1");
    return q.Fields().size();
  };
  EXPECT_EQ(columns(), 2u);
  admin_->ExecSQL("ALTER TABLE T ADD M INTEGER");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(columns(), 3u);
}

TEST_F(StatementCacheTest, ADropOfATableWaitsOnlyUntilItsKeptStatementsExpire) {
  const std::string name = pooled(
      {"POOL_StatementExpireTimeout=100", "POOL_CleanupTimeout=20", "POOL_ExpireTimeout=600000"});
  EXPECT_EQ(read_s(name, 1), "um");  // now kept by the idle attachment of the pool
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    auto c = Connection::FromLines(db_->lines("UTF8"));
    c->ExecSQL("DROP TABLE T");
    dropped = true;
  });
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!dropped && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(dropped) << "the DROP still waits on a kept statement";
  ConnectionManager::Instance().Shutdown();  // lets a stuck DROP through before the join
  dropper.join();
  EXPECT_EQ(ConnectionManager::Instance().Stats(name).in_use, 0u);
}

TEST_F(StatementCacheTest, TheCacheKeepsItsBoundDroppingTheLeastRecentlyUsed) {
  const std::string name = pooled({"POOL_StatementCache=3"});
  auto text = [](int k) { return "SELECT " + std::to_string(k) + " FROM RDB$DATABASE"; };
  int64_t att;
  {
    Connection c(name);
    att = attachment_id(c);
  }
  for (int k : {1, 2, 3, 1, 4}) {
    Connection c(name);
    EXPECT_EQ(scalar(c, text(k)), k);
  }
  EXPECT_EQ(statements_of(att, text(1)).size(), 1u);
  EXPECT_EQ(statements_of(att, text(2)).size(), 0u) << "the least recently used stays";
  EXPECT_EQ(statements_of(att, text(3)).size(), 1u);
  EXPECT_EQ(statements_of(att, text(4)).size(), 1u);
  Connection c(name);
  EXPECT_LE(c.attachment().cached_statements(), 3u);
}

TEST_F(StatementCacheTest, PlainReadsShareOneTransactionAndSeeOtherAttachmentsCommits) {
  const std::string name = pooled();
  const std::string count = "SELECT COUNT(*) FROM T";
  const std::string tx_id = "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE";
  int64_t tx_before;
  {
    Connection c(name);
    EXPECT_EQ(scalar(c, count), 3);
    tx_before = scalar(c, tx_id);
  }
  admin_->ExecSQL("INSERT INTO T VALUES (4, 'quatro')");
  {
    Connection c(name);  // the same attachment, back from the pool
    EXPECT_EQ(scalar(c, count), 4);
    EXPECT_EQ(scalar(c, tx_id), tx_before);
    admin_->ExecSQL("DELETE FROM T WHERE N = 1");
    EXPECT_EQ(scalar(c, count), 3);  // without leaving the connection
    // A write outside an explicit transaction commits on its own, visible elsewhere at once.
    Query insert(&c);
    insert.SQL().SetText("INSERT INTO T VALUES (5, 'cinco')");
    insert.ExecSQL();
    EXPECT_EQ(scalar(*admin_, count), 4);
    // Inside an explicit transaction reads see its own uncommitted writes, and not the kept one.
    c.StartTransaction();
    c.ExecSQL("INSERT INTO T VALUES (6, 'seis')");
    EXPECT_EQ(scalar(c, count), 5);
    EXPECT_NE(scalar(c, tx_id), tx_before);
    c.Rollback();
    EXPECT_EQ(scalar(c, count), 4);
  }
}

TEST_F(StatementCacheTest, WaitersGetAttachmentsInArrivalOrderAndOneThreadMayHoldTwo) {
  const std::string name = db_->define("UTF8", {"Pooled=True", "POOL_MaximumItems=8",
                                                "POOL_Concurrency=1", "POOL_AcquireTimeout=60000"});
  Connection holder(name);
  holder.Open();
  Connection second(name);  // the holder's own thread is not queued behind itself
  EXPECT_NO_THROW(second.Open());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      Connection c(name);
      c.Open();
      std::lock_guard lock(m);
      order.push_back(i);
    });
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (ConnectionManager::Instance().Stats(name).waiting < static_cast<size_t>(i + 1) &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  holder.Close();
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(order.empty()) << "a waiter got in while the first thread still held one";
  }
  second.Close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(StatementCacheTest, ManyWorkersRunNoMoreThanTheConcurrencyAtOnce) {
  const std::string name = db_->define("UTF8", {"Pooled=True", "POOL_MaximumItems=100",
                                                "POOL_Concurrency=3", "POOL_AcquireTimeout=60000"});
  std::atomic<bool> done{false};
  std::atomic<size_t> most{0};
  std::thread watcher([&] {
    while (!done) {
      PoolStats s = ConnectionManager::Instance().Stats(name);
      most = std::max(most.load(), s.idle + s.in_use);
      std::this_thread::yield();
    }
  });
  std::atomic<int> right{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 16; ++t)
    workers.emplace_back([&, t] {
      for (int i = 1; i <= 3; ++i)
        if (read_s(name, (t + i) % 3 + 1) ==
            std::vector<std::string>{"um", "dois", "tres"}[(t + i) % 3])
          ++right;
    });
  for (auto& w : workers) w.join();
  done = true;
  watcher.join();
  EXPECT_EQ(right, 16 * 3);
  EXPECT_LE(most, 3u);
}

}  // namespace
}  // namespace qxb::db
