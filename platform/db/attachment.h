// The layer's use of the Firebird OO API: one attachment, a link to the server (link.h) with its
// explicit transaction, the read transaction it keeps for plain reads and its cache of prepared
// statements (statement_cache.h), under the bound of the watchdog (watchdog.h).
#ifndef QXB_PLATFORM_DB_ATTACHMENT_H
#define QXB_PLATFORM_DB_ATTACHMENT_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/connect_params.h"
#include "platform/db/error.h"
#include "platform/db/link.h"
#include "platform/db/statement.h"
#include "platform/db/statement_cache.h"

namespace Firebird {
class ITransaction;
}  // namespace Firebird

namespace qxb::db::detail {

class StatementLease;

// Not thread-safe: one owner at a time (a connection, or the pool while idle).
class Attachment : public Link {
 public:
  explicit Attachment(const ConnectParams& params);  // attaches; throws DbError
  ~Attachment();                                     // rolls back and detaches, errors ignored
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  // The explicit transaction: a write transaction, one that never waits for a held row with
  // `no_wait`.
  void start(bool no_wait = false);
  void commit();
  void rollback();
  // The read-only read-committed transaction this attachment keeps for plain reads, started on
  // first use. Read committed shows each statement every commit made before it; read-only
  // read-committed transactions are precommitted, so keeping one open holds back no garbage
  // collection; record versions and no wait: a read never waits behind a writer.
  Firebird::ITransaction* read_transaction();
  // Called while the attachment is idle or being given back: frees expired statements and
  // renews the read transaction once it is older than the statements' expiry.
  void refresh(SteadyClock::time_point now);
  // The same with `due` the deadline of its calls to the server, so that many attachments
  // refreshed one after another share one bound.
  void refresh(SteadyClock::time_point now, SteadyClock::time_point due);

  // A prepared statement of `sql` from the cache, or one prepared now in `tx`. Throws DbError.
  StatementLease lease(const std::string& sql, Firebird::ITransaction* tx);
  void give_back(std::unique_ptr<Statement> stmt);
  size_t cached_statements() const { return cache_.size(); }
  bool in_transaction() const { return tx_ != nullptr; }
  Firebird::ITransaction* transaction() const { return tx_; }
  // A short transaction of its own: read-only for reads, read-write otherwise. Caller commits.
  Firebird::ITransaction* start_short(bool read_only);
  void commit(Firebird::ITransaction* tx);
  void rollback(Firebird::ITransaction* tx);

  // Whether this idle attachment may be lent as it is rather than closed: its socket is still
  // connected (the server has not closed it, nor has the keepalive found the server gone), and,
  // when it last answered before `silent_since` (when a link of the same server was last found
  // silent or lost, which may have taken this one with it), it answers a ping within
  // kLendCheckMs (at most its call bound). Costs a system call, and that bound at most once for
  // such an attachment: one that answers has answered since. A link whose calls are not bounded
  // is not pinged.
  bool fit_to_lend(SteadyClock::time_point silent_since);
  static constexpr long kLendCheckMs = 1000;

  // Makes `due` the deadline of the calls that close this attachment, so that many closed one
  // after another (the idle ones, when the module unloads) share one bound.
  void close_by(SteadyClock::time_point due);

 private:
  friend void drop_database(const ConnectParams& params);
  void end_link();  // rolls back and detaches, errors ignored
  // Starts a transaction of the parameters `tpb`. Throws DbError.
  Firebird::ITransaction* begin(const unsigned char* tpb, size_t length);
  Firebird::ITransaction* tx_ = nullptr;
  Firebird::ITransaction* read_tx_ = nullptr;
  SteadyClock::time_point read_tx_since_;
  long statement_expire_ms_;
  // The parameters of its write transactions: with a lock timeout below call_timeout_ms_.
  std::vector<unsigned char> write_tpb_;
  // Our own descriptor of the link's socket (over TCP), through which the watchdog cuts it; -1
  // for the embedded engine, or when the socket could not be told apart (the calls are then not
  // bounded).
  int link_socket_ = -1;
  // Whether the watchdog watches it: its calls are cut past their deadline.
  bool bounded_ = false;
  StatementCache cache_;  // last member: its statements are freed before the attachment
};

// A prepared statement taken from its attachment's cache; given back (cursor closed, values
// cleared) when the lease ends. The attachment must outlive the lease.
class StatementLease {
 public:
  StatementLease(Attachment& att, std::unique_ptr<Statement> stmt)
      : att_(&att), stmt_(std::move(stmt)) {}
  ~StatementLease() {
    if (stmt_) att_->give_back(std::move(stmt_));
  }
  StatementLease(StatementLease&&) noexcept = default;
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  Statement* operator->() const { return stmt_.get(); }
  Statement& operator*() const { return *stmt_; }

 private:
  Attachment* att_;
  std::unique_ptr<Statement> stmt_;
};

// Attachments open through the layer in this process.
size_t open_attachment_count();

// Creates a database file (embedded, or on a server when `params.server` is set) with the page
// size and default character set given, then detaches. Throws DbError.
void create_database(const ConnectParams& params, const std::string& default_charset);
void drop_database(const ConnectParams& params);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_ATTACHMENT_H
