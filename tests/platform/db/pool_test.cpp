#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/deadline.h"
#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<testing::TestDatabase>(
        testing::kEmptyDatabase, "UTF8", std::vector<std::string>{"CREATE TABLE T (N INTEGER)"});
  }
  void TearDown() override { db_.reset(); }

  std::string pooled(const std::string& max, const std::string& expire = "60000",
                     const std::string& cleanup = "60000") {
    return db_->define("UTF8", {"Pooled=True", "POOL_MaximumItems=" + max,
                                "POOL_ExpireTimeout=" + expire, "POOL_CleanupTimeout=" + cleanup});
  }

  // User attachments on the test database, counted by the engine, not by us.
  int engine_attachments() {
    auto c = Connection::FromLines(db_->lines("UTF8"));
    Query q(c.get());
    q.Open("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
    return q.Fields()[0]->AsInteger() - 1;  // not this one
  }

  static int64_t attachment_id(Connection& c) {
    Query q(&c);
    q.Open("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    return q.Fields()[0]->AsLargeInt();
  }

  std::unique_ptr<testing::TestDatabase> db_;
};

TEST_F(PoolTest, ManyThreadsShareAPoolWithoutLeaks) {
  const std::string name = pooled("16");
  std::atomic<int> answered{0}, wrong{0}, failed{0};
  std::atomic<bool> done{false};
  std::atomic<size_t> most{0};
  std::thread watcher([&] {
    while (!done) {
      PoolStats s = ConnectionManager::Instance().Stats(name);
      size_t now = s.idle + s.in_use;
      if (now > most) most = now;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        try {
          Connection c(name);
          Query q(&c);
          q.SQL().SetText("SELECT CAST(:x AS INTEGER) + 1 FROM RDB$DATABASE");
          q.ParamByName("x").SetValue(t * 1000 + i);
          q.Open();
          (q.Fields()[0]->AsInteger() == t * 1000 + i + 1 ? answered : wrong)++;
        } catch (const DbError&) {
          ++failed;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  watcher.join();
  EXPECT_EQ(answered, 64 * 200);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_LE(most, 16u);
  PoolStats s = ConnectionManager::Instance().Stats(name);
  EXPECT_EQ(s.in_use, 0u);
  EXPECT_EQ(engine_attachments(), static_cast<int>(s.idle));
}

TEST_F(PoolTest, IdleAttachmentsExpire) {
  const std::string name = pooled("8", "100", "20");
  {
    Connection a(name), b(name), c(name);
    for (Connection* x : {&a, &b, &c}) x->Open();
  }
  EXPECT_EQ(ConnectionManager::Instance().Stats(name).idle, 3u);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The sweeper detaches on its own thread: the engine may still count an attachment for a
  // moment after the pool has dropped it.
  while ((ConnectionManager::Instance().Stats(name).idle > 0 || engine_attachments() > 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ConnectionManager::Instance().Stats(name).idle, 0u);
  EXPECT_EQ(engine_attachments(), 0);
}

TEST_F(PoolTest, SimultaneousFirstRegistrationsRegisterOnce) {
  const std::string name = "RACE_" + std::to_string(reinterpret_cast<uintptr_t>(this));
  std::atomic<int> built{0}, added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t)
    threads.emplace_back([&, t] {
      std::string spelled = t % 2 ? name : "race_" + name.substr(5);
      bool mine = ConnectionManager::Instance().AddIfMissing(spelled, [&] {
        ++built;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return DefinitionLines{"DriverID=FB"};
      });
      if (mine) ++added;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(built, 1);
  EXPECT_EQ(added, 1);
}

TEST_F(PoolTest, ALostAttachmentIsReplaced) {
  const std::string name = pooled("4");
  int64_t first;
  {
    Connection c(name);
    first = attachment_id(c);
  }
  auto admin = Connection::FromLines(db_->lines("UTF8"));
  admin->ExecSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(first));
  Connection again(name);
  int64_t second = attachment_id(again);
  EXPECT_NE(second, first);
}

// The link is lost after the first rows of a read have arrived: the read runs again on a fresh
// attachment and answers its rows once each, not the rows of the failed run as well.
TEST_F(PoolTest, AReadWhoseAttachmentIsLostMidwayIsReadAgainFromTheStart) {
  const std::string name = pooled("1");
  auto admin = Connection::FromLines(db_->lines("UTF8"));
  admin->ExecSQL("CREATE TABLE GO_ON (N INTEGER)");
  // Wide rows, so that the client holds the first ones while the procedure waits at the 101st
  // for a row of GO_ON.
  admin->ExecSQL(
      "CREATE PROCEDURE ROWS_THEN_WAIT RETURNS (N INTEGER, PAD CHAR(1000)) AS BEGIN "
      "  N = 0; PAD = 'x'; "
      "  WHILE (N < 200) DO BEGIN "
      "    N = N + 1; "
      "    IF (N = 101) THEN WHILE (NOT EXISTS (SELECT 1 FROM GO_ON)) DO BEGIN END "
      "    SUSPEND; "
      "  END "
      "END");
  int64_t first;
  {
    Connection c(name);
    first = attachment_id(c);
  }
  std::vector<int> seen;
  std::string error;
  std::thread reader([&] {
    try {
      Connection c(name);
      Query q(&c);
      q.Open("SELECT N, PAD FROM ROWS_THEN_WAIT");
      for (q.First(); !q.Eof(); q.Next()) seen.push_back(q.Fields()[0]->AsInteger());
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  const auto count = [&](const std::string& sql) {
    Transaction tx(*admin);  // a monitoring snapshot lasts as long as its transaction
    Query q(admin.get());
    q.Open(sql);
    return q.Fields()[0]->AsInteger();
  };
  const std::string id = std::to_string(first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string running =
      "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID = " + id;
  while (count(running) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first rows reach the client
  admin->ExecSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id);
  while (count("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id) > 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  admin->ExecSQL("INSERT INTO GO_ON (N) VALUES (1)");
  reader.join();

  EXPECT_EQ(error, "");
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i + 1;
  EXPECT_EQ(seen, expected);
  Connection again(name);
  EXPECT_NE(attachment_id(again), first);  // the read did run twice
}

TEST_F(PoolTest, AConnectionGivesBackItsAttachmentRolledBack) {
  const std::string name = pooled("1");
  {
    Connection c(name);
    c.StartTransaction();
    c.ExecSQL("INSERT INTO T (N) VALUES (1)");
  }
  Connection next(name);  // the same, only attachment
  Query q(&next);
  q.Open("SELECT COUNT(*) FROM T");
  EXPECT_EQ(q.Fields()[0]->AsInteger(), 0);
  EXPECT_FALSE(next.InTransaction());
}

// A thread that opens a connection of `name` at once and holds it (or waits in the pool's queue
// for it) until the object ends.
class HoldingThread {
 public:
  explicit HoldingThread(const std::string& name)
      : thread_([this, name] {
          Connection c(name);
          try {
            c.Open();
            opened_ = true;
          } catch (const DbError&) {
          }
          std::unique_lock lock(mutex_);
          done_wake_.wait(lock, [this] { return done_; });
        }) {}
  ~HoldingThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_wake_.notify_all();
    thread_.join();
  }
  bool opened() const { return opened_; }

 private:
  std::atomic<bool> opened_{false};
  std::mutex mutex_;
  std::condition_variable done_wake_;
  bool done_ = false;
  std::thread thread_;
};

// Until `done` holds, for up to a minute; false when it never did.
template <class Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Who gets an attachment of a pool of two places (POOL_Concurrency=2) at once, by what the pool is
// doing and whether the asking thread holds one of its attachments already. A holder's further
// attachment never queues: it would wait behind a waiter that waits for the holder's own place.
//   the pool                          first of a thread     second of a thread
//   one place held, no one waiting    at once               at once
//   both places held                  queues                at once
//   both held, one thread waiting     queues                at once, ahead of the waiter
TEST_F(PoolTest, AThreadThatHoldsAnAttachmentGetsAnotherWithoutQueueing) {
  enum Pool { kNoOneWaiting, kAtConcurrency, kOneWaiting };
  struct Case {
    const char* name;
    Pool pool;
    bool second;
    bool at_once;
  } cases[] = {
      {"no one waiting, first", kNoOneWaiting, false, true},
      {"no one waiting, second", kNoOneWaiting, true, true},
      {"at concurrency, first", kAtConcurrency, false, false},
      {"at concurrency, second", kAtConcurrency, true, true},
      {"one waiting, first", kOneWaiting, false, false},
      {"one waiting, second", kOneWaiting, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bound far above what a grant takes on a busy machine: a grant that queued comes only once
    // the waiter ahead of it gave up.
    const std::string name =
        db_->define("UTF8", {"Pooled=True", "POOL_Concurrency=2", "POOL_AcquireTimeout=20000"});
    auto waiting = [&] { return ConnectionManager::Instance().Stats(name).waiting; };
    Connection mine(name);
    if (c.second) mine.Open();
    // The places the others take: both but the asker's own when it holds one.
    const int others = (c.pool == kNoOneWaiting ? 1 : 2) - (c.second ? 1 : 0);
    std::vector<std::unique_ptr<HoldingThread>> holders;
    for (int i = 0; i < others; ++i) {
      holders.push_back(std::make_unique<HoldingThread>(name));
      ASSERT_TRUE(eventually([&] { return holders.back()->opened(); }));
    }
    std::unique_ptr<HoldingThread> waiter;
    if (c.pool == kOneWaiting) {
      waiter = std::make_unique<HoldingThread>(name);
      ASSERT_TRUE(eventually([&] { return waiting() == 1; }));
    }
    const size_t waiting_before = waiting();
    bool at_once = false;
    Connection second(name);
    std::unique_ptr<HoldingThread> first;
    if (c.second) {
      try {
        second.Open();
        at_once = waiting() == waiting_before && !(waiter && waiter->opened());
      } catch (const DbError& e) {
        ADD_FAILURE() << e.what();
      }
    } else {
      first = std::make_unique<HoldingThread>(name);
      ASSERT_TRUE(eventually([&] { return first->opened() || waiting() == waiting_before + 1; }));
      at_once = first->opened();
    }
    EXPECT_EQ(at_once, c.at_once);
    second.Close();
    mine.Close();
    holders.clear();
    waiter.reset();
    first.reset();
    EXPECT_EQ(ConnectionManager::Instance().Stats(name).in_use, 0u);
  }
}

// A wait in the pool's queue ends by the request's deadline, which the request's first wait
// started, long before the pool's own bound (POOL_AcquireTimeout, a minute here):
//   the wait                                           due
//   in a request whose first wait was 0.5 s before it  that first wait + CommandTimeout
//   the first wait of a request                        its start + CommandTimeout
//   outside a request                                  its start + CommandTimeout
// Each fails as a full pool does, no sooner than due; "by" allows a busy machine a long while.
TEST_F(PoolTest, AWaitForThePoolEndsByTheRequestsDeadline) {
  constexpr long kBoundMs = 1500;
  DefinitionLines extra = testing::bounded(kBoundMs);
  extra.insert(extra.end(), {"Pooled=True", "POOL_Concurrency=1", "POOL_AcquireTimeout=60000"});
  const std::string name = db_->define("UTF8", extra);
  HoldingThread holder(name);
  ASSERT_TRUE(eventually([&] { return holder.opened(); }));
  enum Wait { kLaterWait, kFirstWait, kOutside };
  struct Case {
    const char* name;
    Wait wait;
  } cases[] = {
      {"a later wait of a request", kLaterWait},
      {"the first wait of a request", kFirstWait},
      {"outside a request", kOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RequestBudget> budget;
    if (c.wait != kOutside) budget.emplace();
    auto due = DeadlineClock::now() + std::chrono::milliseconds(kBoundMs);
    if (c.wait == kLaterWait) {
      due = WaitDue(kBoundMs);  // the request's first wait, of something else
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    Connection waiting(name);
    std::string refusal;
    try {
      waiting.Open();
    } catch (const DbError& e) {
      refusal = e.what();
    }
    const auto ended = DeadlineClock::now();
    EXPECT_NE(refusal.find("is exhausted: POOL_Concurrency (1)"), std::string::npos) << refusal;
    EXPECT_GE(ended, due);
    EXPECT_LT(ended, due + std::chrono::seconds(20));
  }
}

TEST_F(PoolTest, AFullPoolMakesTheNextCallerWaitThenFail) {
  const std::string name =
      db_->define("UTF8", {"Pooled=True", "POOL_MaximumItems=1", "POOL_AcquireTimeout=50"});
  Connection holder(name);
  holder.Open();
  Connection second(name);
  try {
    second.Open();
    FAIL() << "opened past the pool's limit";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("POOL_MaximumItems (1)"), std::string::npos) << e.what();
  }
  holder.Close();
  EXPECT_NO_THROW(second.Open());
}

// A pool whose logins the server refuses names it on standard error once, with where the
// password came from, and the callers still get the server's own error each time:
//   kind of definition / login           lines of standard error
//   wrong password, PasswordSource set    one, naming the source, user and database
//   wrong password, no PasswordSource     one, naming the definition
//   user the server does not have         one (the same refusal)
//   right password                        none
//   right password, no such database      none (not a login failure)
// Each from two threads at once and once more after, on a pool of its own; the password never
// shows, in the line or in the errors.
TEST_F(PoolTest, ARefusedLoginIsNamedOnceWithWhereItsPasswordCameFrom) {
  if (!testing::use_server()) GTEST_SKIP() << "the embedded engine checks no password";
  enum Outcome { kOpens, kRefused, kOtherError };
  struct Case {
    const char* kind;
    std::string user, password, database, source;
    Outcome outcome;    // of each of the three opens
    std::string named;  // what the one line names, "" for no line
  };
  const std::string secret = "Wr0ng-s3cret-" + std::to_string(::getpid());
  const std::string right = std::getenv("QXB_TEST_FB_PASSWORD");
  const std::string user = std::getenv("QXB_TEST_FB_USER");
  const std::vector<Case> cases = {
      {"wrong password, a source", user, secret, db_->path(), "QXB_DB_PASSWORD_TESTE", kRefused,
       "taken from QXB_DB_PASSWORD_TESTE"},
      {"wrong password, no source", user, secret, db_->path(), "", kRefused,
       "taken from the Password line of the definition [TEST_DB"},
      {"unknown user", "NOBODY_" + std::to_string(::getpid()), right, db_->path(),
       "QXB_DB_PASSWORD_TESTE", kRefused, "taken from QXB_DB_PASSWORD_TESTE"},
      {"right password", user, right, db_->path(), "QXB_DB_PASSWORD_TESTE", kOpens, ""},
      {"no such database", user, right, db_->path() + ".missing", "QXB_DB_PASSWORD_TESTE",
       kOtherError, ""},
  };
  for (const Case& c : cases) {
    DefinitionLines lines = {"Pooled=True"};
    for (const std::string& line : db_->lines("UTF8")) {
      if (line.rfind("User_Name=", 0) != 0 && line.rfind("Password=", 0) != 0 &&
          line.rfind("Database=", 0) != 0)
        lines.push_back(line);
    }
    lines.push_back("User_Name=" + c.user);
    lines.push_back("Password=" + c.password);
    lines.push_back("Database=" + c.database);
    if (!c.source.empty()) lines.push_back("PasswordSource=" + c.source);
    const std::string name = testing::unique_name("TEST_DB");
    ConnectionManager::Instance().AddIfMissing(name, lines);

    std::atomic<int> refusals{0}, other_failures{0}, opened{0};
    std::atomic<bool> leaked{false};
    auto open = [&] {
      Connection connection(name);
      try {
        connection.Open();
        ++opened;
      } catch (const DbError& e) {
        ++(e.code() == kLoginRefused ? refusals : other_failures);
        if (std::string(e.what()).find(secret) != std::string::npos) leaked = true;
      }
    };
    // Two at once, then one more: the server delays a client's refused logins by seconds from
    // the fourth in a row on, until one of its logins succeeds (as the count below does).
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) threads.emplace_back(open);
    for (auto& t : threads) t.join();
    open();
    const std::string err = ::testing::internal::GetCapturedStderr();
    engine_attachments();

    EXPECT_EQ(opened, c.outcome == kOpens ? 3 : 0) << c.kind;
    EXPECT_EQ(refusals, c.outcome == kRefused ? 3 : 0) << c.kind;
    EXPECT_EQ(other_failures, c.outcome == kOtherError ? 3 : 0) << c.kind;
    EXPECT_FALSE(leaked) << c.kind;
    EXPECT_EQ(err.find(secret), std::string::npos) << c.kind << ": " << err;
    if (c.named.empty()) {
      EXPECT_EQ(err.find("refused the login"), std::string::npos) << c.kind << ": " << err;
      continue;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.kind << ": " << err;
    EXPECT_EQ(err.rfind("qxb: the database server refused the login of " + c.user + " to " +
                            std::getenv("QXB_TEST_FB_SERVER") + "/" +
                            std::getenv("QXB_TEST_FB_PORT") + ":" + c.database + " (",
                        0),
              0u)
        << c.kind << ": " << err;
    EXPECT_NE(err.find("Your user name and password are not defined"), std::string::npos)
        << c.kind << ": " << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << c.kind << ": " << err;
  }
}

TEST_F(PoolTest, OpeningFailuresAreClearAndNeverShowThePassword) {
  struct Case {
    DefinitionLines lines;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"Database=/nonexistent/folder/x.fdb", "User_Name=SYSDBA", "Password=s3cr3t-pw"},
       "/nonexistent/folder/x.fdb"},
      {{"DriverID=PG", "Database=x"}, "Driver [PG] is not supported"},
      {{"Database=x", "CharacterSet=KOI8R"}, "Character set [KOI8R] is not supported"},
  };
  for (const auto& c : cases) {
    auto connection = Connection::FromLines(c.lines);
    try {
      connection->Open();
      ADD_FAILURE() << c.expected;
    } catch (const DbError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
      // The embedded engine was asked alone: no attempt over the network.
      EXPECT_EQ(message.find("network"), std::string::npos) << message;
    }
  }
  Connection unknown("NO_SUCH_DEFINITION");
  EXPECT_THROW(
      {
        try {
          unknown.Open();
        } catch (const DbError& e) {
          EXPECT_STREQ(e.what(), "Connection definition [NO_SUCH_DEFINITION] not found");
          throw;
        }
      },
      DbError);
}

}  // namespace
}  // namespace qxb::db
