// The layer's use of the Firebird OO API: one attachment with its explicit transaction, the
// read transaction it keeps for plain reads, its cache of prepared statements, and prepared
// statements that bind Values and read them back.
#ifndef QXB_PLATFORM_DB_ATTACHMENT_H
#define QXB_PLATFORM_DB_ATTACHMENT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "platform/db/value.h"

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class FbException;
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

class Statement;
class Attachment;

using SteadyClock = std::chrono::steady_clock;

// A prepared statement taken from its attachment's cache; given back (cursor closed, values
// cleared) when the lease ends. The attachment must outlive the lease.
class StatementLease {
 public:
  StatementLease(Attachment& att, std::unique_ptr<Statement> stmt);
  ~StatementLease();
  StatementLease(StatementLease&&) noexcept = default;
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  Statement* operator->() const { return stmt_.get(); }
  Statement& operator*() const { return *stmt_; }

 private:
  Attachment* att_;
  std::unique_ptr<Statement> stmt_;
};

// Idle prepared statements of one attachment by SQL text, least recently used dropped first.
// More than one statement of a text may be kept: a text in use is prepared again for a second
// user rather than shared.
class StatementCache {
 public:
  StatementCache(size_t capacity, long expire_ms) : capacity_(capacity), expire_ms_(expire_ms) {}
  ~StatementCache();
  // An idle statement of `sql` younger than the expiry, or nullptr.
  std::unique_ptr<Statement> take(const std::string& sql, SteadyClock::time_point now);
  // Keeps `stmt` as the most recently used, freeing the least recently used beyond capacity.
  void give_back(std::unique_ptr<Statement> stmt);
  // Frees the idle statements older than the expiry.
  void prune(SteadyClock::time_point now);
  void clear();
  size_t size() const { return lru_.size(); }

 private:
  bool expired(const Statement& stmt, SteadyClock::time_point now) const;
  void erase(std::list<std::unique_ptr<Statement>>::iterator it);
  size_t capacity_;
  long expire_ms_;
  std::list<std::unique_ptr<Statement>> lru_;  // most recently used first
  std::unordered_multimap<std::string, std::list<std::unique_ptr<Statement>>::iterator> by_text_;
};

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
  // When this attachment began attaching.
  SteadyClock::time_point opened_at() const { return opened_at_; }
  void note_error(long code);
  Firebird::IAttachment* raw() const { return att_; }

  // Makes `due` the deadline of the calls that close this attachment, so that many closed one
  // after another (the idle ones, when the module unloads) share one bound.
  void close_by(SteadyClock::time_point due);

  // Runs `call`, blocking calls to the server, under the watchdog: past the call timeout it cuts
  // the link, and `call` (and every later call of this attachment) then fails with the driver's
  // text, to which the bound is added.
  template <typename F>
  auto watched(F call) -> decltype(call());

 private:
  friend void drop_database(const ConnectParams& params);
  friend class CallGuard;
  friend class Watchdog;
  void end_link();  // rolls back and detaches, errors ignored
  static constexpr int64_t kIdle = 0;
  static constexpr int64_t kCancelled = -1;
  Firebird::IAttachment* att_ = nullptr;
  Firebird::ITransaction* tx_ = nullptr;
  Firebird::ITransaction* read_tx_ = nullptr;
  SteadyClock::time_point read_tx_since_;
  const SteadyClock::time_point opened_at_ = SteadyClock::now();
  long statement_expire_ms_;
  int charset_;
  bool broken_ = false;
  long call_timeout_ms_;
  // The parameters of its write transactions: with a lock timeout below call_timeout_ms_.
  std::vector<unsigned char> write_tpb_;
  // Our own descriptor of the link's socket (over TCP), through which the watchdog cuts it; -1
  // for the embedded engine, or when the socket could not be told apart (the calls are then not
  // bounded).
  int link_socket_ = -1;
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

// The error of a call that the server did not answer within its bound (kCallCut), counted for
// the calling thread (unanswered_calls).
DbError unanswered_call(const std::string& message);

// A kept statement that failed before answering anything (for example because the objects it
// was prepared against changed); the caller prepares it anew and runs it once more.
class StaleStatement : public DbError {
 public:
  using DbError::DbError;
};

struct Column {
  std::string alias, field, relation;
  unsigned type = 0, sub_type = 0, length = 0, charset = 0;
  int scale = 0;
  bool nullable = true;
};
FieldType field_type_of(const Column& column);
// Bits of the whole numbers a SMALLINT, INTEGER or BIGINT column stores (scaled or not); 64 for
// any other.
int integer_bits(const Column& column);
// Characters of a text column (bytes divided by the bytes per character of its set).
int char_length(const Column& column);

class Statement {
 public:
  // Prepares `sql`; throws DbError with the engine's text.
  Statement(Attachment& att, Firebird::ITransaction* tx, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  size_t input_count() const { return inputs_.size(); }
  const std::vector<Column>& inputs() const { return inputs_; }
  const std::vector<Column>& outputs() const { return outputs_; }
  bool is_select() const { return is_select_; }
  // The first output column named `alias` (letter case ignored), -1 when none. `hint` is where
  // it probably is: declared fields mostly follow the select list, and a query matches dozens
  // of them on every open.
  int output_named(std::string_view alias, size_t hint) const;
  const std::string& sql() const { return sql_; }
  SteadyClock::time_point prepared_at() const { return prepared_at_; }
  // Worth keeping for another run: not DDL and not failed for stale metadata.
  bool reusable() const { return !is_ddl_ && !stale_; }
  // Set by the cache: true when this lease runs a statement prepared for an earlier one.
  void set_reused(bool reused) { reused_ = reused; }
  // Closes an open cursor and forgets the values bound, ready for the next user.
  void reset();
  bool has_blob_inputs() const;

  // Sets input `i`; conversion failures throw DbError (the caller names the parameter).
  void bind(size_t i, const Value& v) { values_.at(i) = v; }
  // Names of the inputs, for conversion messages.
  void set_names(std::vector<std::string> names) { names_ = std::move(names); }
  // Runs the statement; a select keeps its cursor open for fetch(). Blob inputs are written in
  // `tx`. Returns the rows affected (0 for a select). A statement given out again that fails on
  // its first execute or fetch throws StaleStatement and is not kept.
  int64_t execute(Firebird::ITransaction* tx);
  // Next row of the cursor into `row`; false at the end (the cursor is then closed).
  bool fetch(Firebird::ITransaction* tx, std::vector<Value>& row);
  // The single output row of a non-select statement with outputs (EXECUTE PROCEDURE,
  // RETURNING), valid after execute().
  void singleton_row(Firebird::ITransaction* tx, std::vector<Value>& row);

 private:
  void release_handles();
  void close_cursor();
  [[noreturn]] void throw_stale(const Firebird::FbException& e);
  // Fills in_buffer_ from the bound values; returns its layout (owned by the statement).
  Firebird::IMessageMetadata* fill_input(Firebird::ITransaction* tx);
  void write_input(Firebird::ITransaction* tx, unsigned type, const Column& c, const Value& v,
                   const std::string& text, unsigned char* p);
  void read_row(Firebird::ITransaction* tx, std::vector<Value>& row);
  Attachment& att_;
  std::string sql_;
  SteadyClock::time_point prepared_at_;
  bool is_ddl_ = false;
  bool stale_ = false;
  bool reused_ = false;
  bool ran_ = false;      // executed since it was given out
  bool fetched_ = false;  // fetched since it was given out
  Firebird::IStatement* stmt_ = nullptr;
  Firebird::IMessageMetadata* in_meta_ = nullptr;
  Firebird::IMessageMetadata* out_meta_ = nullptr;
  Firebird::IResultSet* cursor_ = nullptr;
  std::vector<Column> inputs_, outputs_;
  std::vector<Value> values_;
  std::vector<std::string> names_;
  std::vector<unsigned char> out_buffer_;
  // Where each output lies in out_buffer_, asked once: a row would ask two calls per column.
  struct Offsets {
    unsigned value, null_flag;
  };
  std::vector<Offsets> out_offsets_;
  // The input message of the last run: its layout (per input 0 for the described type, else four
  // times the text's length plus kShapeFixed for a CHAR, else a VARYING, and kShapeBytes for
  // octets), where each input lies, and the buffer.
  static constexpr unsigned kShapeBytes = 1;
  static constexpr unsigned kShapeFixed = 2;
  Firebird::IMessageMetadata* bound_meta_ = nullptr;
  std::vector<unsigned> layout_;
  struct InputOffsets {
    unsigned value, null_flag, type;
  };
  std::vector<InputOffsets> in_offsets_;
  std::vector<unsigned char> in_buffer_;
  std::vector<std::string> texts_;
  bool is_select_ = false;
  bool distinct_aliases_ = true;  // no two outputs share an alias: a hint that matches is first
};

// Creates a database file (embedded, or on a server when `params.server` is set) with the page
// size and default character set given, then detaches. Throws DbError.
void create_database(const ConnectParams& params, const std::string& default_charset);
void drop_database(const ConnectParams& params);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_ATTACHMENT_H
