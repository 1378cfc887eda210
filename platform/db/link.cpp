/*
 * Marks the link broken on a lost-link code, and notes a refused right.
 */
#include "platform/db/link.h"

#include <ibase.h>

#include "platform/db/error.h"

namespace qxb::db::detail {

void Link::note_error(long code) {
  if (is_lost_link(code)) broken_ = true;
  if (code == isc_no_priv) denied_right_ = true;
}

}  // namespace qxb::db::detail
