// A database connection: a definition (by name, from the manager, or lines of its own) and, from
// its first use on, one attachment, taken from the definition's pool or opened for it alone.
//
// Thread-safety: a Connection and everything made on it belong to one thread at a time.
#ifndef QXB_PLATFORM_DB_CONNECTION_H
#define QXB_PLATFORM_DB_CONNECTION_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "platform/db/value.h"

namespace qxb::db {

namespace detail {
class Attachment;
class Pool;
}  // namespace detail

// The longest a statement of a write transaction (LockWait::kBounded) of a definition whose calls
// are bound by `call_timeout_ms` waits for a row that another transaction holds, in milliseconds:
// the bound in whole seconds less one, at least 1 s; 0 when the calls are unbounded (so is the
// wait).
inline long lock_timeout_ms(long call_timeout_ms) {
  return call_timeout_ms <= 0 ? 0 : std::max(1L, call_timeout_ms / 1000 - 1) * 1000;
}

class Connection {
 public:
  // Not opened: the attachment is taken on first use.
  Connection() = default;
  explicit Connection(std::string definition_name);
  // A connection that is not pooled, from lines of its own (same keys as the manager's).
  static std::unique_ptr<Connection> FromLines(DefinitionLines lines);
  // Rolls back what is left open and gives the attachment back.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Chooses the definition; only while closed (throws DbError otherwise).
  void SetConnectionDefName(std::string name);
  const std::string& ConnectionDefName() const { return definition_name_; }

  // Takes the attachment now. Throws DbError: "Connection definition [X] not found", the pool's
  // timeout, or the engine's text when it refuses (never containing the password).
  void Open();
  // Rolls back an open transaction and gives the attachment back (to its pool, or detaches).
  void Close();
  bool Connected() const { return attachment_ != nullptr; }

  // The explicit transaction (read committed, wait). Queries run inside it while it is active;
  // outside one a read runs in the read-only transaction its attachment keeps, and any other
  // statement in a short transaction of its own. StartTransaction while one
  // is active, or Commit/Rollback without one, throws DbError.
  //
  // A write transaction (explicit or short) of a definition with a CommandTimeout waits for a row
  // that another transaction holds for no longer than a lock timeout below that bound (the bound
  // in whole seconds less one, at least 1 s: lock_timeout_ms above): the server then fails the
  // statement with isc_deadlock, and the link stays whole. The same codes come when the holder
  // committed during the wait, so whoever must tell the two apart asks whether the row is still
  // held (kNoWait).
  enum class LockWait { kBounded, kNoWait };
  // kNoWait: a statement that meets a row another transaction holds fails at once.
  void StartTransaction(LockWait wait = LockWait::kBounded);
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // Runs one statement as written (no macros, no parameters: PSQL bodies with ":var" are fine)
  // in the explicit transaction or a short one of its own; returns the rows it affected.
  int64_t ExecSQL(const std::string& sql);

  // The definition's character set as written ("WIN1252"); "UTF8" when it names none.
  std::string CharacterSet() const;
  // The most milliseconds one call to the server may take (CommandTimeout), 0 when unbounded.
  // Throws DbError as Open does for a definition that is missing or malformed.
  long CallTimeoutMs() const;
  // The attachment, opening it when needed (used by queries of this connection).
  detail::Attachment& attachment();

 private:
  void release();
  DefinitionLines own_lines_;
  bool own_ = false;
  std::string definition_name_;
  std::shared_ptr<detail::Pool> pool_;
  std::thread::id holder_;  // the thread that took the pooled attachment
  std::unique_ptr<detail::Attachment> attachment_;
  bool fresh_next_ =
      false;  // the next pooled attachment is a new one: the last one's link was lost
};

// Scope guard for an explicit transaction: starts one, rolls it back when the scope ends without
// Commit. Not copyable; the connection must outlive it.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();
  void Rollback();

 private:
  Connection& connection_;
  bool done_ = false;
};

// The calls this thread has made to a database server that got no answer within their bound (cut
// by the watchdog, an attach that timed out): a caller that reads it before and after its work
// knows whether the server left it unanswered meanwhile.
size_t unanswered_calls();
// The calls this thread has made to a database server, answered or not, attaches included: a
// caller that reads it before and after its work knows whether it asked the server anything.
size_t calls_made();
// The links the watchdog of this process has cut since it started, calls past their bound.
size_t calls_cut();
// The error of a call that the server did not answer within `timeout_ms` (code kCallCut), with
// `why` after the bound in its text ("No answer from the database server within 2000 ms: WHY"),
// counted for this thread (unanswered_calls): for a wait that stands for such a call.
DbError UnansweredCall(long timeout_ms, const std::string& why);

// Creates the database file that `lines` name (embedded, or on the server they name) with the
// default character set `default_charset`, page size 8192 and dialect 3; throws DbError with the
// engine's text (for example when the file exists).
void CreateDatabase(const DefinitionLines& lines, const std::string& default_charset);
// Drops the database that `lines` name; throws DbError (for example while others use it).
void DropDatabase(const DefinitionLines& lines);

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_CONNECTION_H
