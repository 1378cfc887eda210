// The transaction of one call of a query or connection: the connection's explicit one; for a read
// outside it the attachment's kept read transaction; otherwise a short one owned here, rolled
// back unless committed.
//
// Not thread-safe: it belongs to the connection's thread.
#ifndef QXB_PLATFORM_DB_SCOPE_H
#define QXB_PLATFORM_DB_SCOPE_H

#include "platform/db/attachment.h"
#include "platform/db/connection.h"

namespace qxb::db::detail {

class Scope {
 public:
  enum Kind { Write, Read };
  Scope(Connection& c, Kind kind) : att_(c.attachment()) {
    if (att_.in_transaction()) {
      tx_ = att_.transaction();
    } else if (kind == Read) {
      tx_ = att_.read_transaction();
    } else {
      own_ = true;
      tx_ = att_.start_short(false);
    }
  }
  ~Scope() {
    if (own_ && tx_ != nullptr) att_.rollback(tx_);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  // Commits a short transaction of its own; nothing for the others.
  void commit() {
    if (!own_) return;
    Firebird::ITransaction* tx = tx_;
    tx_ = nullptr;
    att_.commit(tx);
  }
  bool own() const { return own_; }
  Firebird::ITransaction* tx() const { return tx_; }
  Attachment& att() { return att_; }

 private:
  Attachment& att_;
  Firebird::ITransaction* tx_ = nullptr;
  bool own_ = false;
};

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_SCOPE_H
