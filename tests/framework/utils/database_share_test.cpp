// The database's share of the workers while the server does not answer (its process stopped):
// calls the watchdog cuts and attaches that time out are no progress, so a share full of them is
// taken as hung and turns the requests that find it full away at once; a call that succeeds ends
// that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/Data.DatabasePlace.h"
#include "framework/utils/bulkhead.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/web/http.h"
#include "tests/support/frozen_server.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Answer { kServed, kFailed, kRefused };

struct Outcome {
  Answer answer;
  Clock::duration took;
};

// What a request of the share does: a place, then a call on its connection.
Outcome request(db::Connection& connection) {
  const auto start = Clock::now();
  Answer answer = Answer::kServed;
  try {
    DatabasePlace place;
    db::Query q(&connection);
    q.Open("SELECT COUNT(*) FROM RDB$RELATIONS");
  } catch (const web::HttpException& e) {
    EXPECT_EQ(e.status(), 503);
    answer = Answer::kRefused;
  } catch (const db::DbError&) {
    answer = Answer::kFailed;
  }
  return {answer, Clock::now() - start};
}

// Holds a place of the share on a thread of its own, making no call, until released.
class Holder {
 public:
  Holder() {
    thread_ = std::thread([this] {
      DatabasePlace place;
      entered_.set_value();
      release_.get_future().wait();
    });
    entered_.get_future().wait();
  }
  ~Holder() {
    release_.set_value();
    thread_.join();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  std::promise<void> entered_, release_;
  std::thread thread_;
};

class DatabaseShareTest : public ::testing::Test {
 protected:
  static constexpr size_t kShare = 3;  // of 4 workers

  void SetUp() override {
    if (!testing::use_server()) GTEST_SKIP() << "no Firebird server configured";
    pid_ = testing::FrozenServer::Pid();
    if (!pid_) GTEST_SKIP() << "no private Firebird server to stop (QXB_FBSERVER_DIR)";
    db_ = std::make_unique<testing::TestDatabase>(testing::kEmptyDatabase, "UTF8");
    SetHostWorkers(4);
    ASSERT_EQ(database_bulkhead().Limit(), kShare);
  }
  void TearDown() override { SetHostWorkers(0); }

  // A link whose calls are bounded by a second; its attach is not, nor tried only once.
  std::unique_ptr<db::Connection> connection() const {
    return testing::settled([this] {
      auto c = db::Connection::FromLines(db_->lines("UTF8", testing::bounded(1000)));
      c->Open();
      return c;
    });
  }

  std::optional<pid_t> pid_;
  std::unique_ptr<testing::TestDatabase> db_;
};

TEST_F(DatabaseShareTest, AShareFullOfCutCallsTurnsRequestsAwayAtOnceUntilACallSucceeds) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (size_t i = 0; i < kShare; ++i) {
    readers.emplace_back([this, &stop, link = connection()] {
      while (!stop) request(*link);
    });
  }
  auto newcomer = connection();
  std::vector<Outcome> newcomers;
  {
    testing::FrozenServer frozen(*pid_, 20s);
    // The readers' calls are cut after a second, and they take their places again at once: the
    // share stays full of calls the server does not answer.
    std::this_thread::sleep_for(2500ms);
    for (int i = 0; i < 6; ++i) {
      newcomers.push_back(request(*newcomer));
      std::this_thread::sleep_for(200ms);
    }
  }
  stop = true;
  for (auto& reader : readers) reader.join();

  size_t refused = 0;
  for (size_t i = 0; i < newcomers.size(); ++i) {
    SCOPED_TRACE("newcomer " + std::to_string(i));
    // One that found a place in the moment a reader gave its own back has its call cut.
    EXPECT_NE(newcomers[i].answer, Answer::kServed);
    if (newcomers[i].answer != Answer::kRefused) continue;
    ++refused;
    // At once: the share's own wait for a place is a second.
    EXPECT_LT(newcomers[i].took, 500ms);
  }
  EXPECT_GT(refused, 0u);

  // The server answers again: a call that succeeds ends the stall, and a request that finds the
  // share full waits for a place again instead of being turned away.
  EXPECT_EQ(request(*newcomer).answer, Answer::kServed);
  auto holders = std::make_unique<std::vector<std::unique_ptr<Holder>>>();
  for (size_t i = 0; i < kShare; ++i) holders->push_back(std::make_unique<Holder>());
  auto waiting = std::async(std::launch::async, [&] { return request(*newcomer).answer; });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  holders->pop_back();
  EXPECT_EQ(waiting.get(), Answer::kServed);
}

}  // namespace
}  // namespace qxb
