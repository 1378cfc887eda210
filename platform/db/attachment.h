// The layer's use of the Firebird OO API: one attachment with its explicit transaction, the
// read transaction it keeps for plain reads and its cache of prepared statements (statement.h),
// under the bound of the watchdog (watchdog.h).
#ifndef QXB_PLATFORM_DB_ATTACHMENT_H
#define QXB_PLATFORM_DB_ATTACHMENT_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "platform/db/statement.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace qxb::db::detail {

// What a definition's lines say about attaching.
struct ConnectParams {
  std::string server, port, database, user, password;
  int charset = 4;  // attachment character set id
  bool pooled = false;
  long max_items = 50;
  long expire_ms = 60000;
  long cleanup_ms = 60000;
  long acquire_timeout_ms = 30000;
  long login_timeout_s = 0;          // 0: the client's own connect timeout
  std::string auth_client;           // the client's authentication plugins; "" keeps its defaults
  long concurrency = 16;             // holders at once (see manager.h: POOL_Concurrency)
  long statement_cache = 64;         // idle prepared statements kept per attachment
  long statement_expire_ms = 60000;  // a cached statement older than this is prepared anew
  long call_timeout_ms = 60000;      // most a call to the server may take; 0: no bound
};
// Throws DbError for a driver other than FB, an unknown character set or another dialect.
ConnectParams parse_lines(const DefinitionLines& lines);
// The value of `key` in the lines (letter case of the key ignored), "" when absent.
std::string line_value(const DefinitionLines& lines, const std::string& key);

// Not thread-safe: one owner at a time (a connection, or the pool while idle).
class Attachment {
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

  int charset() const { return charset_; }
  // True once the engine reported the link lost or the watchdog cut it; such an attachment is
  // never reused.
  bool broken() const { return broken_ || deadline_.load() == kCancelled; }
  // True when the engine reported the link lost, not cut by the watchdog: the server went away
  // or ended the attachment, and may have taken others of the same server with it.
  bool link_lost() const { return broken_ && deadline_.load() != kCancelled; }
  // True once a statement failed for want of a right ("no permission"). The engine reads the
  // rights on an object once per attachment, when a statement first uses it, and keeps them: a
  // GRANT committed later reaches only attachments that have not read them yet.
  bool denied_right() const { return denied_right_; }
  // When this attachment began attaching.
  SteadyClock::time_point opened_at() const { return opened_at_; }
  // When the last call that waited for the server's answer and got it began (its attach, when no
  // other): the server it was opened on was still there then. Only calls that the client cannot
  // answer on its own count (a prepare, a transaction's start and commit, the rows a write
  // changed): opening a cursor may be sent on without waiting, and rows come from the client's
  // buffer.
  SteadyClock::time_point answered_at() const { return answered_at_; }
  // Whether this idle attachment may be lent as it is rather than closed: its socket is still
  // connected (the server has not closed it, nor has the keepalive found the server gone), and,
  // when it last answered before `silent_since` (when a link of the same server was last found
  // silent or lost, which may have taken this one with it), it answers a ping within
  // kLendCheckMs (at most its call bound). Costs a system call, and that bound at most once for
  // such an attachment: one that answers has answered since. A link whose calls are not bounded
  // is not pinged.
  bool fit_to_lend(SteadyClock::time_point silent_since);
  static constexpr long kLendCheckMs = 1000;
  // A call that began at `asked` got the server's answer.
  void note_answer(SteadyClock::time_point asked) { answered_at_ = std::max(answered_at_, asked); }
  void note_error(long code);
  Firebird::IAttachment* raw() const { return att_; }

  // Makes `due` the deadline of the calls that close this attachment, so that many closed one
  // after another (the idle ones, when the module unloads) share one bound.
  void close_by(SteadyClock::time_point due);

  // Runs `call`, blocking calls to the server, under the watchdog: past the call timeout it cuts
  // the link, and `call` (and every later call of this attachment) then fails with the driver's
  // text, to which the bound is added. Defined in watchdog.h.
  template <typename F>
  auto watched(F call) -> decltype(call());

 private:
  friend void drop_database(const ConnectParams& params);
  friend class CallGuard;
  friend class Watchdog;
  void end_link();  // rolls back and detaches, errors ignored
  // Starts a transaction of the parameters `tpb`. Throws DbError.
  Firebird::ITransaction* begin(const unsigned char* tpb, size_t length);
  static constexpr int64_t kIdle = 0;
  static constexpr int64_t kCancelled = -1;
  Firebird::IAttachment* att_ = nullptr;
  Firebird::ITransaction* tx_ = nullptr;
  Firebird::ITransaction* read_tx_ = nullptr;
  SteadyClock::time_point read_tx_since_;
  const SteadyClock::time_point opened_at_ = SteadyClock::now();
  SteadyClock::time_point answered_at_ = opened_at_;
  long statement_expire_ms_;
  int charset_;
  bool broken_ = false;
  bool denied_right_ = false;
  long call_timeout_ms_;
  // The parameters of its write transactions: with a lock timeout below call_timeout_ms_.
  std::vector<unsigned char> write_tpb_;
  // Our own descriptor of the link's socket (over TCP), through which the watchdog cuts it; -1
  // for the embedded engine, or when the socket could not be told apart (the calls are then not
  // bounded).
  int link_socket_ = -1;
  // Whether the watchdog watches it: its calls are cut past their deadline.
  bool bounded_ = false;
  // When the call in progress must have ended (steady clock ticks), kIdle between calls, or
  // kCancelled once the watchdog cut the link. Written by the owner and by the watchdog.
  std::atomic<int64_t> deadline_{kIdle};
  StatementCache cache_;  // last member: its statements are freed before the attachment
};

// Attachments open through the layer in this process.
size_t open_attachment_count();

// Whether `code` ends a statement's wait for a row or lock of another transaction (deadlock, lock
// conflict, lock timeout).
bool is_lock_wait(long code);

// Creates a database file (embedded, or on a server when `params.server` is set) with the page
// size and default character set given, then detaches. Throws DbError.
void create_database(const ConnectParams& params, const std::string& default_charset);
void drop_database(const ConnectParams& params);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_ATTACHMENT_H
