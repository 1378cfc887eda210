#include "platform/db/retry.h"

namespace qxb::db::detail {

Again again_after(const DbError& error, bool explicit_transaction) {
  if (dynamic_cast<const StaleStatement*>(&error) != nullptr) return Again::kFreshStatement;
  if (is_lost_link(error.code()) && !explicit_transaction) return Again::kFreshAttachment;
  return Again::kNo;
}

}  // namespace qxb::db::detail
