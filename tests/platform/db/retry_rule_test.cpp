// The rule for running a statement again (platform/db/retry.h), without a server: which failures
// of which phase run again, and how often with_retry runs a call that keeps failing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/retry.h"
#include "platform/db/statement.h"

namespace qxb::db::detail {
namespace {

constexpr long kNetReadErr = 335544726;  // the link lost while reading the answer
constexpr long kShutdown = 335544528;    // the server ended the attachment
constexpr long kUniqueKeyViolation = 335544665;
constexpr long kLockConflict = 335544345;

enum class Kind { kPlain, kStale, kCommitUnknown };

std::function<void()> thrower(Kind kind, long code) {
  return [kind, code] {
    const std::string text = "failure " + std::to_string(code);
    switch (kind) {
      case Kind::kPlain:
        throw DbError(text, code);
      case Kind::kStale:
        throw StaleStatement(DbError(text, code));
      case Kind::kCommitUnknown:
        throw CommitOutcomeUnknown(text, code);
    }
  };
}

// Runs again only when nothing of the transaction can have been committed:
//   phase           failure                     short transaction   explicit transaction
//   before commit   lost link                   fresh attachment    no
//   before commit   server ended it             fresh attachment    no
//   before commit   cut by the bound            no                  no
//   before commit   kept statement stale        fresh statement     fresh statement
//   before commit   duplicate key, conflict     no                  no
//   before commit   the layer's own check       no                  no
//   commit sent     lost link, cut, any         no                  no
TEST(RetryRuleTest, RunsAgainOnlyWhenNothingCanHaveBeenCommitted) {
  struct Case {
    const char* name;
    Kind kind;
    long code;
    Phase phase;
    Again in_short, in_explicit;
  } cases[] = {
      {"lost link", Kind::kPlain, kNetReadErr, Phase::kBeforeCommit, Again::kFreshAttachment,
       Again::kNo},
      {"server ended it", Kind::kPlain, kShutdown, Phase::kBeforeCommit, Again::kFreshAttachment,
       Again::kNo},
      {"cut by the bound", Kind::kPlain, kCallCut, Phase::kBeforeCommit, Again::kNo, Again::kNo},
      {"stale statement", Kind::kStale, 335544569, Phase::kBeforeCommit, Again::kFreshStatement,
       Again::kFreshStatement},
      {"stale statement, lost link", Kind::kStale, kNetReadErr, Phase::kBeforeCommit,
       Again::kFreshStatement, Again::kFreshStatement},
      {"duplicate key", Kind::kPlain, kUniqueKeyViolation, Phase::kBeforeCommit, Again::kNo,
       Again::kNo},
      {"lock conflict", Kind::kPlain, kLockConflict, Phase::kBeforeCommit, Again::kNo, Again::kNo},
      {"the layer's own", Kind::kPlain, 0, Phase::kBeforeCommit, Again::kNo, Again::kNo},
      {"commit sent, lost link", Kind::kCommitUnknown, kNetReadErr, Phase::kCommitSent, Again::kNo,
       Again::kNo},
      {"commit sent, server ended it", Kind::kCommitUnknown, kShutdown, Phase::kCommitSent,
       Again::kNo, Again::kNo},
      {"commit sent, cut by the bound", Kind::kCommitUnknown, kCallCut, Phase::kCommitSent,
       Again::kNo, Again::kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      thrower(c.kind, c.code)();
    } catch (const DbError& e) {
      EXPECT_EQ(phase_of(e), c.phase);
      EXPECT_EQ(again_after(e, false), c.in_short);
      EXPECT_EQ(again_after(e, true), c.in_explicit);
    }
  }
}

// How often with_retry runs a call whose runs fail in turn as listed (then succeed), outside an
// explicit transaction, and whether it ends with the call's result or the last failure.
TEST(RetryRuleTest, RunsACallAgainOnceForEachReason) {
  struct Failure {
    Kind kind;
    long code;
  };
  struct Case {
    const char* name;
    std::vector<Failure> failures;
    int runs;
    bool succeeds;
  } cases[] = {
      {"no failure", {}, 1, true},
      {"lost link once", {{Kind::kPlain, kNetReadErr}}, 2, true},
      {"lost link twice", {{Kind::kPlain, kNetReadErr}, {Kind::kPlain, kNetReadErr}}, 2, false},
      {"stale, then lost link", {{Kind::kStale, 335544569}, {Kind::kPlain, kNetReadErr}}, 3, true},
      {"stale twice", {{Kind::kStale, 335544569}, {Kind::kStale, 335544569}}, 2, false},
      {"commit answer lost", {{Kind::kCommitUnknown, kNetReadErr}}, 1, false},
      {"lost link, then commit answer lost",
       {{Kind::kPlain, kNetReadErr}, {Kind::kCommitUnknown, kNetReadErr}},
       2,
       false},
      {"cut by the bound", {{Kind::kPlain, kCallCut}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    bool succeeded = false;
    try {
      succeeded = with_retry(
          [&] {
            ++runs;
            if (static_cast<size_t>(runs) <= c.failures.size())
              thrower(c.failures[runs - 1].kind, c.failures[runs - 1].code)();
            return true;
          },
          [] { return false; });
    } catch (const CommitOutcomeUnknown&) {
      // The commit's outcome passes as what it is.
      EXPECT_EQ(c.failures.at(runs - 1).kind, Kind::kCommitUnknown);
    } catch (const DbError&) {
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(succeeded, c.succeeds);
  }
}

}  // namespace
}  // namespace qxb::db::detail
