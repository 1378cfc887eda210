/*
 * Applies the rerun rule to one failed run. A sent commit never reruns; otherwise a stale
 * statement gets a fresh statement.
 */
#include "platform/db/retry.h"

namespace qxb::db::detail {

Phase phase_of(const DbError& error) {
  return dynamic_cast<const CommitOutcomeUnknown*>(&error) != nullptr ? Phase::kCommitSent
                                                                      : Phase::kBeforeCommit;
}

Again again_after(Phase phase, const DbError& error, bool explicit_transaction) {
  if (phase == Phase::kCommitSent) return Again::kNo;
  if (dynamic_cast<const StaleStatement*>(&error) != nullptr) return Again::kFreshStatement;
  // A lost link reruns on a fresh attachment only outside an explicit transaction.
  if (is_lost_link(error.code()) && !explicit_transaction) return Again::kFreshAttachment;
  return Again::kNo;
}

}  // namespace qxb::db::detail
