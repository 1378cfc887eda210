// The one rule for running a statement again after it failed: only when nothing of its
// transaction can have been committed.
//
// A run goes once more, at most once for each reason:
//   - on a statement prepared anew, when a kept statement failed before answering anything
//     (StaleStatement: the objects it was prepared against changed), in the same transaction;
//   - on a fresh attachment (the pool's `fresh`: never another idle one, which may be of the
//     same server that went away), when the link was lost (is_lost_link) and the run was not in
//     the connection's explicit transaction: the short transaction it ran in went with the
//     link. The start of an explicit transaction is such a run: nothing ran in it yet.
// Never otherwise:
//   - not once the commit of its transaction was sent (CommitOutcomeUnknown, whatever code it
//     carries, the lost link's included): the server may have committed it, or may still, and a
//     second run would store it twice. The outcome is unknown and the caller is told so;
//   - not inside an explicit transaction (what it did before went with the link, and only its
//     owner can do it again);
//   - not after a call the watchdog cut (kCallCut: the server did not answer, and a second run
//     would wait as long);
//   - not for the database's answer to what was asked (a constraint, a conflict, a missing
//     object).
//
// Thread-safety: pure functions.
#ifndef QXB_PLATFORM_DB_RETRY_H
#define QXB_PLATFORM_DB_RETRY_H

#include "platform/db/error.h"
#include "platform/db/statement.h"

namespace qxb::db::detail {

enum class Again { kNo, kFreshStatement, kFreshAttachment };

// How far the failed run got with its transaction: a commit that was sent may have been stored.
enum class Phase { kBeforeCommit, kCommitSent };
// The phase `error` ended a run in: kCommitSent for a CommitOutcomeUnknown.
Phase phase_of(const DbError& error);

// What the rule says of a run that failed with `error` in `phase`; `explicit_transaction`: the
// run was in the connection's explicit transaction, which is still open.
Again again_after(Phase phase, const DbError& error, bool explicit_transaction);
inline Again again_after(const DbError& error, bool explicit_transaction) {
  return again_after(phase_of(error), error, explicit_transaction);
}

// Runs `run`, and once more as again_after says (each reason once); `in_transaction()` tells
// whether the connection's explicit transaction is open. The run itself takes the attachment
// anew from its connection, which replaces a broken one by a fresh one (connection.h).
template <typename F, typename InTransaction>
auto with_retry(F run, InTransaction in_transaction) -> decltype(run()) {
  bool fresh_statement = false, fresh_attachment = false;
  for (;;) {
    try {
      return run();
    } catch (const DbError& e) {
      switch (again_after(e, in_transaction())) {
        case Again::kFreshStatement:
          if (fresh_statement) throw DbError(e);
          fresh_statement = true;
          break;
        case Again::kFreshAttachment:
          if (fresh_attachment) throw;
          fresh_attachment = true;
          break;
        case Again::kNo:
          throw;
      }
    }
  }
}

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_RETRY_H
