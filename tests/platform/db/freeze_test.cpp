// Calls to a database server that stops answering (its process stopped) are cut within their
// bound, whatever else the process holds open.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/query.h"
#include "tests/support/frozen_server.h"
#include "tests/support/many_descriptors.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBoundMs = 2000;

// How a call made while the server is stopped ended: the error's text ("" when it succeeded) and
// how long it took.
struct Outcome {
  std::string error;
  Clock::duration took{};
};

Outcome first_row(Connection& connection, const std::string& sql) {
  const auto start = Clock::now();
  Outcome outcome;
  try {
    Query q(&connection);
    q.Open(sql);
  } catch (const DbError& e) {
    outcome.error = e.what();
  }
  outcome.took = Clock::now() - start;
  return outcome;
}

class FrozenServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::use_server()) GTEST_SKIP() << "no Firebird server configured";
    pid_ = testing::FrozenServer::Pid();
    if (!pid_) GTEST_SKIP() << "no private Firebird server to stop (QXB_FBSERVER_DIR)";
    db_ = std::make_unique<testing::TestDatabase>(testing::kEmptyDatabase, "UTF8");
  }

  std::optional<pid_t> pid_;
  std::unique_ptr<testing::TestDatabase> db_;
};

TEST_F(FrozenServerTest, EveryCallIsCutWithinItsBoundHoweverManyDescriptorsTheProcessHolds) {
  constexpr size_t kDescriptors = 1500;
  testing::ManyDescriptors many(kDescriptors);
  if (!many.ok()) GTEST_SKIP() << "the process may not open " << kDescriptors << " descriptors";
  std::vector<std::unique_ptr<Connection>> links;
  for (int i = 0; i < 4; ++i) {
    links.push_back(testing::settled([&] {
      auto link = Connection::FromLines(db_->lines("UTF8", testing::bounded(kBoundMs)));
      Query q(link.get());
      q.Open("SELECT 1 FROM RDB$DATABASE");
      return link;
    }));
  }
  std::vector<Outcome> outcomes;
  {
    // Continued well after the bound, so that a call that is not cut ends, and fails the test.
    testing::FrozenServer frozen(*pid_, 4 * std::chrono::milliseconds(kBoundMs));
    std::vector<std::future<Outcome>> calls;
    for (auto& link : links) {
      calls.push_back(std::async(std::launch::async, [&link] {
        return first_row(*link, "SELECT COUNT(*) FROM RDB$RELATIONS");
      }));
    }
    for (auto& call : calls) outcomes.push_back(call.get());
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE("link " + std::to_string(i));
    EXPECT_NE(outcomes[i].error.find("No answer from the database server within " +
                                     std::to_string(kBoundMs) + " ms"),
              std::string::npos)
        << outcomes[i].error;
    EXPECT_LT(outcomes[i].took, std::chrono::milliseconds(kBoundMs) + 1s);
  }
  // The server answers again, and a new link is watched as well.
  auto fresh = Connection::FromLines(db_->lines("UTF8", {"CommandTimeout=60000"}));
  EXPECT_EQ(first_row(*fresh, "SELECT 1 FROM RDB$DATABASE").error, "");
}

}  // namespace
}  // namespace qxb::db
