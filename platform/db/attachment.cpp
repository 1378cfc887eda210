#include "platform/db/attachment.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "platform/db/charset.h"
#include "platform/db/client_library.h"
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/link_socket.h"
#include "platform/rtl/text.h"

namespace qxb::db::detail {

static_assert(kCallCut == isc_cancelled);

using namespace Firebird;
using text::iequals;

namespace {

std::mutex g_client_mutex;
std::string g_client_path;
IMaster* g_master = nullptr;             // the chosen client's, under g_client_mutex
std::atomic<IMaster*> g_fixed{nullptr};  // set at the first use; no other client after it

IMaster* master() {
  if (IMaster* m = g_fixed.load(std::memory_order_acquire)) return m;
  std::lock_guard lock(g_client_mutex);
  if (!g_master) g_master = fb_get_master_interface();
  g_fixed.store(g_master, std::memory_order_release);
  return g_master;
}

IUtil* util() { return master()->getUtilInterface(); }

// A status vector for one call sequence, disposed at the end of the scope.
struct Status {
  Status() : w(master()->getStatus()) {}
  ~Status() { w.dispose(); }
  ThrowStatusWrapper w;
};

// The status of the calls every run of a statement makes (execute, fetch): a Status
// allocates one from the client library each time, under the library's own lock. A call through
// the wrapper first clears what an earlier call left, and an exception takes a copy of it, so one
// per thread serves every call in turn.
ThrowStatusWrapper& call_status() {
  thread_local Status status;
  return status.w;
}

long first_code(const ISC_STATUS* v) {
  return v != nullptr && v[0] == isc_arg_gds ? static_cast<long>(v[1]) : 0;
}

// A DbError of `message` with every error code of a status vector, in order, and the number of
// the concurrent transaction it names (the argument of isc_concurrent_transaction, which the
// client hands over as text).
template <typename E = DbError>
E error_of(const std::string& message, const ISC_STATUS* v) {
  std::vector<long> codes;
  int64_t concurrent = 0;
  for (; v != nullptr && v[0] != isc_arg_end; v += v[0] == isc_arg_cstring ? 3 : 2) {
    if (v[0] == isc_arg_gds) codes.push_back(static_cast<long>(v[1]));
    if (codes.empty() || codes.back() != isc_concurrent_transaction) continue;
    if (v[0] == isc_arg_number) concurrent = static_cast<int64_t>(static_cast<ISC_ULONG>(v[1]));
    if (v[0] == isc_arg_string && v[1] != 0)
      concurrent = std::strtoll(reinterpret_cast<const char*>(v[1]), nullptr, 10);
  }
  return E(message, std::move(codes), concurrent);
}

// The engine's text; values quoted in it come in the attachment's character set.
std::string text_of(const FbException& e, int charset) {
  char buf[2048];
  util()->formatStatus(buf, sizeof buf, e.getStatus());
  return to_utf8(buf, charset);
}

[[noreturn]] void rethrow(const FbException& e, int charset = kCsUtf8) {
  throw error_of(text_of(e, charset), e.getStatus()->getErrors());
}

std::atomic<size_t> g_open{0};

void add_xpb(IXpbBuilder* b, ThrowStatusWrapper* st, unsigned char tag, const std::string& v) {
  if (!v.empty()) b->insertString(st, tag, v.c_str());
}

std::string address(const ConnectParams& p) {
  if (p.server.empty()) return p.database;
  std::string host = p.server;
  if (!p.port.empty()) host += "/" + p.port;
  return host + ":" + p.database;
}

// No attachment yet that the watchdog could cut: the client's own connect timeout bounds the
// wait for the server's first answer instead (the embedded engine has none to wait for). 0: none.
long connect_timeout_s(const ConnectParams& p) {
  if (p.login_timeout_s > 0) return p.login_timeout_s;
  return p.server.empty() ? 0 : (p.call_timeout_ms + 999) / 1000;
}

IXpbBuilder* make_dpb(ThrowStatusWrapper* st, const ConnectParams& p) {
  IXpbBuilder* dpb = util()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0);
  add_xpb(dpb, st, isc_dpb_user_name, p.user);
  add_xpb(dpb, st, isc_dpb_password, p.password);
  dpb->insertString(st, isc_dpb_lc_ctype, charset_name(p.charset));
  // Pinning the provider keeps a failed embedded open from being retried over the network, and
  // the reverse.
  std::string config = p.server.empty() ? "Providers=Engine12" : "Providers=Remote";
  if (!p.auth_client.empty()) config += "\nAuthClient=" + p.auth_client;
  dpb->insertString(st, isc_dpb_config, config.c_str());
  if (long connect_s = connect_timeout_s(p); connect_s > 0)
    dpb->insertInt(st, isc_dpb_connect_timeout, connect_s);
  return dpb;
}

const unsigned char kTpbWrite[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                   isc_tpb_rec_version, isc_tpb_wait};
const unsigned char kTpbRead[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                  isc_tpb_rec_version, isc_tpb_wait};
// The kept read transaction: like kTpbRead, but a read is never queued behind a lock (with
// record versions only a limbo transaction could make it wait): it fails at once instead.
const unsigned char kTpbKeptRead[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                      isc_tpb_rec_version, isc_tpb_nowait};
// A write that never waits for a row another transaction holds: it fails at once instead.
const unsigned char kTpbWriteNoWait[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                         isc_tpb_rec_version, isc_tpb_nowait};

// The parameters of a write transaction on an attachment whose calls are bound by
// `call_timeout_ms` (0: none). A write waits for a row another transaction holds for no longer
// than a lock timeout below the bound, whole seconds, at least 1 (the bound in seconds less one):
// the server then ends the wait itself (isc_deadlock, naming the holder) before the watchdog
// would cut the link of a call that it is answering all along.
std::vector<unsigned char> write_tpb(long call_timeout_ms) {
  std::vector<unsigned char> tpb(std::begin(kTpbWrite), std::end(kTpbWrite));
  if (call_timeout_ms <= 0) return tpb;
  const uint32_t seconds = static_cast<uint32_t>(lock_timeout_ms(call_timeout_ms) / 1000);
  tpb.insert(tpb.end(), {isc_tpb_lock_timeout, 4, static_cast<unsigned char>(seconds),
                         static_cast<unsigned char>(seconds >> 8),
                         static_cast<unsigned char>(seconds >> 16),
                         static_cast<unsigned char>(seconds >> 24)});
  return tpb;
}

// Asked once: every call reads /sys.
long processors() {
  static const long count = [] {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 8L : static_cast<long>(n);
  }();
  return count;
}

long to_long(const std::string& v, long fallback) {
  try {
    return v.empty() ? fallback : std::stol(v);
  } catch (const std::exception&) {
    throw DbError("Invalid number in connection definition: " + v);
  }
}

}  // namespace

std::string line_value(const DefinitionLines& lines, const std::string& key) {
  for (const auto& line : lines) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && iequals(std::string_view(line).substr(0, eq), key))
      return line.substr(eq + 1);
  }
  return "";
}

ConnectParams parse_lines(const DefinitionLines& lines) {
  std::string driver = line_value(lines, "DriverID");
  if (!driver.empty() && !iequals(driver, "FB"))
    throw DbError("Driver [" + driver + "] is not supported by this data layer");
  ConnectParams p;
  p.server = line_value(lines, "Server");
  p.port = line_value(lines, "Port");
  p.database = line_value(lines, "Database");
  p.user = line_value(lines, "User_Name");
  p.password = line_value(lines, "Password");
  std::string cs = line_value(lines, "CharacterSet");
  p.charset = charset_id(cs);
  if (p.charset < 0) throw DbError("Character set [" + cs + "] is not supported");
  std::string dialect = line_value(lines, "SQLDialect");
  if (!dialect.empty() && dialect != "3") throw DbError("Only SQL dialect 3 is supported");
  p.pooled = iequals(line_value(lines, "Pooled"), "True");
  p.max_items = to_long(line_value(lines, "POOL_MaximumItems"), 50);
  p.expire_ms = to_long(line_value(lines, "POOL_ExpireTimeout"), 90000);
  p.cleanup_ms = to_long(line_value(lines, "POOL_CleanupTimeout"), 30000);
  p.acquire_timeout_ms = to_long(line_value(lines, "POOL_AcquireTimeout"), 30000);
  p.login_timeout_s = to_long(line_value(lines, "LoginTimeout"), 0);
  p.auth_client = line_value(lines, "AuthClient");
  // A holder also does its own work between statements and waits to be woken, so places for
  // twice the server's processors keep the processors busy.
  p.concurrency = std::max(1L, to_long(line_value(lines, "POOL_Concurrency"), 2 * processors()));
  p.statement_cache = std::max(0L, to_long(line_value(lines, "POOL_StatementCache"), 64));
  p.statement_expire_ms = to_long(line_value(lines, "POOL_StatementExpireTimeout"), 60000);
  p.call_timeout_ms = std::max(0L, to_long(line_value(lines, "CommandTimeout"), 60000));
  return p;
}

bool is_lock_wait(long code) {
  return code == isc_deadlock || code == isc_lock_conflict || code == isc_lock_timeout;
}

namespace {

// The parameter block and the provider of one attach or create call, given back on every way
// out.
struct OpenCall {
  IXpbBuilder* dpb;
  IProvider* prov;
  OpenCall(IXpbBuilder* block, IProvider* provider) : dpb(block), prov(provider) {}
  OpenCall(const OpenCall&) = delete;
  OpenCall& operator=(const OpenCall&) = delete;
  ~OpenCall() {
    dpb->dispose();
    prov->release();
  }
};

}  // namespace

// The one thread of the process that cuts the link of an attachment whose call to the server is
// past its deadline: Firebird's client has no statement timeout, and a server that stops
// answering (stopped, or behind a network black hole) would hold the call until it answers
// again. It runs while an attachment it can cut is open: the first one starts it and the last
// one to close stops it and waits for it, so no thread of the layer outlives the attachments
// (the module is unloaded once they are all closed).
//
// A link over TCP is cut by shutting down its socket through a descriptor of the attachment's
// own: that wakes the client's thread waiting on it, which then fails with the lost link, and
// leaves the client's descriptor open until the client closes it itself. The client's own cut
// (cancelOperation with fb_cancel_abort) closes the descriptor from the watchdog's thread while
// the caller's thread may still wait on its number, or be about to, and the number then goes to
// the next file the process opens. The embedded engine has no socket, and its cut is its own.
class Watchdog {
 public:
  // Never destroyed, since attachments outlive static objects; in static storage rather than on
  // the heap, so that unloading the module leaves no block behind that nothing points to.
  static Watchdog& instance() {
    alignas(Watchdog) static unsigned char storage[sizeof(Watchdog)];
    static Watchdog& w = *new (storage) Watchdog;
    return w;
  }

  // Watches `att`, whose link is cut through `socket` (-1: the embedded engine's own cut). Keeps a
  // reference of its own to the attachment's interface, so that a cut races with no detach that
  // frees it. Throws when the thread cannot start, with nothing changed.
  void add(Attachment* att, int socket) {
    std::lock_guard lock(mutex_);
    if (watched_.size() == watched_.capacity()) watched_.reserve(2 * watched_.size() + 1);
    if (!thread_.joinable()) {
      thread_ = std::thread([this, generation = generation_] { run(generation); });
    }
    att->att_->addRef();
    watched_.push_back({att, att->att_, socket});
    wake_.notify_one();
  }

  // Looks at the deadlines again now: one set shorter than a call's own bound (a shared one)
  // may pass before the thread's next look.
  void wake() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }

  // Stops watching `att`; once no cut is in progress for it, its socket may be closed. The last
  // one out stops the thread and waits for it.
  void remove(Attachment* att) {
    std::thread done;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(watched_.begin(), watched_.end(),
                             [att](const Watched& w) { return w.att == att; });
      if (it == watched_.end()) return;
      it->link->release();
      *it = watched_.back();
      watched_.pop_back();
      if (watched_.empty()) {
        // A thread started after this one by add() has the next generation and goes on.
        ++generation_;
        done = std::move(thread_);
        watched_.shrink_to_fit();
      }
    }
    wake_.notify_all();
    if (done.joinable()) done.join();
  }

 private:
  struct Watched {
    Attachment* att;
    IAttachment* link;
    int socket;
  };

  void run(uint64_t generation) {
    std::unique_lock lock(mutex_);
    while (generation_ == generation) wake_.wait_until(lock, sweep(SteadyClock::now()));
  }

  // Cuts the links past their deadline; returns when the next one may pass its own (a call
  // starting now ends no sooner than its attachment's timeout from now). With `mutex_` held.
  SteadyClock::time_point sweep(SteadyClock::time_point now) {
    SteadyClock::time_point next = now + std::chrono::hours(1);
    for (const Watched& w : watched_) {
      if (w.att->call_timeout_ms_ <= 0) continue;
      int64_t deadline = w.att->deadline_.load();
      if (deadline == Attachment::kIdle) {
        next = std::min(next, now + std::chrono::milliseconds(w.att->call_timeout_ms_));
      } else if (deadline != Attachment::kCancelled) {
        SteadyClock::time_point due{SteadyClock::duration(deadline)};
        if (due > now)
          next = std::min(next, due);
        else if (w.att->deadline_.compare_exchange_strong(deadline, Attachment::kCancelled))
          cut(w);
      }
    }
    return next;
  }

  // The call in progress then fails with the lost link.
  static void cut(const Watched& w) {
    if (w.socket >= 0) {
      shutdown(w.socket, SHUT_RDWR);
      return;
    }
    Status st;
    try {
      w.link->cancelOperation(&st.w, fb_cancel_abort);
    } catch (const FbException&) {  // already detached
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Watched> watched_;
  std::thread thread_;
  uint64_t generation_ = 0;  // a thread runs while this is the one it was started with
};

// Marks one call of an attachment as in progress for the watchdog; nested calls belong to the
// outermost one.
class CallGuard {
 public:
  explicit CallGuard(Attachment& att) : att_(att) {
    if (att.call_timeout_ms_ <= 0 || att.deadline_.load() != Attachment::kIdle) return;
    auto due = SteadyClock::now() + std::chrono::milliseconds(att.call_timeout_ms_);
    deadline_ = due.time_since_epoch().count();
    att.deadline_.store(deadline_);
  }
  // The same, due by `due` (shared with calls of other attachments).
  CallGuard(Attachment& att, SteadyClock::time_point due) : att_(att) {
    if (att.call_timeout_ms_ <= 0 || att.deadline_.load() != Attachment::kIdle) return;
    deadline_ = due.time_since_epoch().count();
    att.deadline_.store(deadline_);
    Watchdog::instance().wake();
  }
  ~CallGuard() {
    if (deadline_ != Attachment::kIdle) att_.deadline_.compare_exchange_strong(deadline_, 0);
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

 private:
  Attachment& att_;
  int64_t deadline_ = Attachment::kIdle;
};

namespace {
thread_local size_t t_unanswered_calls = 0;
}  // namespace

DbError unanswered_call(const std::string& message) {
  ++t_unanswered_calls;
  return DbError(message, kCallCut);
}

template <typename F>
auto Attachment::watched(F call) -> decltype(call()) {
  CallGuard guard(*this);
  try {
    return call();
  } catch (const DbError& e) {
    // Once cut, every call on the link fails for that reason.
    if (deadline_.load() != kCancelled) throw;
    // Not the lost link it looks like: the server did not answer, so no retry on a fresh one.
    throw unanswered_call(std::string(e.what()) + "\nNo answer from the database server within " +
                          std::to_string(call_timeout_ms_) + " ms");
  }
}

// The client's address as the server sees it ("127.0.0.1/43452"), "" when it says none.
std::string client_address(Attachment& att) {
  Statement query(att, att.read_transaction(),
                  "SELECT RDB$GET_CONTEXT('SYSTEM', 'CLIENT_ADDRESS') FROM RDB$DATABASE");
  std::vector<Value> row;
  query.execute(att.read_transaction());
  if (!query.fetch(att.read_transaction(), row) || row.empty() || row[0].is_null()) return "";
  return row[0].as_string();
}

// Our own descriptor of the attachment's socket, -1 when it cannot be told apart; `why` then
// says why.
int link_socket(Attachment& att, const ConnectParams& p, std::string& why) {
  std::optional<unsigned> port = server_port(p.port);
  if (!port) {
    why = "its Port line names no known service";
    return -1;
  }
  std::string reported;
  try {
    reported = client_address(att);
  } catch (const DbError&) {  // a server without the context variable: nothing to cut by
  }
  std::optional<Endpoint> local = reported_endpoint(reported);
  if (!local) {
    why = "the server reports its client without the port (\"" + reported + "\")";
    return -1;
  }
  std::vector<Endpoint> peers = server_endpoints(p.server, *port);
  if (peers.empty()) {
    why = "the server's name resolves to no address";
    return -1;
  }
  LinkMiss miss = LinkMiss::kNone;
  int fd = dup_link_socket(*local, peers, &miss);
  if (fd < 0 && miss == LinkMiss::kTaken)
    why = "the socket between the ends the server reports for it is another link's: an address "
          "translated between this host and the server (NAT, a TCP proxy)";
  else if (fd < 0)
    why = "no socket of this process goes between the ends the server reports for it: an "
          "address translated between this host and the server (NAT, a TCP proxy)";
  return fd;
}

// Says once per database and reason that its calls are not bounded.
void warn_unwatched(const ConnectParams& p, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string> said;
  const std::string line = "qxb: the watchdog cannot tell apart the link to " + address(p) +
                           " (" + why + "): its calls are not bounded by timeoutComandoBanco " +
                           "and wait as long as the server takes\n";
  {
    std::lock_guard lock(mutex);
    if (!said.insert(line).second) return;
  }
  std::fputs(line.c_str(), stderr);
}

Attachment::Attachment(const ConnectParams& p)
    : statement_expire_ms_(p.statement_expire_ms),
      charset_(p.charset),
      call_timeout_ms_(p.call_timeout_ms),
      write_tpb_(write_tpb(p.call_timeout_ms)),
      cache_(static_cast<size_t>(p.statement_cache), p.statement_expire_ms) {
  Status st;
  const SteadyClock::time_point asked = SteadyClock::now();
  try {
    OpenCall call(make_dpb(&st.w, p), master()->getDispatcher());
    att_ = call.prov->attachDatabase(&st.w, address(p).c_str(), call.dpb->getBufferLength(&st.w),
                                     call.dpb->getBuffer(&st.w));
  } catch (const FbException& e) {
    // The client says only that the server refused the link (or lost it) when it gave up waiting
    // for the server's answer.
    const long timeout_s = connect_timeout_s(p);
    const long code = first_code(e.getStatus()->getErrors());
    if (!p.server.empty() && timeout_s > 0 && (code == isc_connect_reject || is_lost_link(code)) &&
        SteadyClock::now() - asked >= std::chrono::milliseconds(900 * timeout_s))
      throw unanswered_call(text_of(e, p.charset) +
                            "\nNo answer from the database server within " +
                            std::to_string(timeout_s) + " s");
    rethrow(e, p.charset);
  }
  try {
    std::string why;
    if (!p.server.empty()) link_socket_ = link_socket(*this, p, why);
    if (p.server.empty() || link_socket_ >= 0)
      Watchdog::instance().add(this, link_socket_);
    else if (call_timeout_ms_ > 0)
      warn_unwatched(p, why);
  } catch (...) {
    end_link();
    if (link_socket_ >= 0) close_link_socket(link_socket_);
    throw;
  }
  ++g_open;
}

Attachment::~Attachment() {
  {
    CallGuard guard(*this);  // a stopped server would hold the process's stop here
    cache_.clear();
    if (att_ != nullptr) end_link();
  }
  Watchdog::instance().remove(this);
  if (link_socket_ >= 0) close_link_socket(link_socket_);
  --g_open;
}

void Attachment::close_by(SteadyClock::time_point due) {
  int64_t idle = kIdle;
  if (call_timeout_ms_ > 0 &&
      deadline_.compare_exchange_strong(idle, due.time_since_epoch().count()))
    Watchdog::instance().wake();
}

void Attachment::end_link() {
  Status st;
  for (ITransaction** tx : {&tx_, &read_tx_}) {
    try {
      if (*tx != nullptr) (*tx)->rollback(&st.w);
    } catch (const FbException&) {
      (*tx)->release();
    }
    *tx = nullptr;
  }
  try {
    att_->detach(&st.w);
  } catch (const FbException&) {
    att_->release();
  }
}

void Attachment::note_error(long code) {
  if (is_lost_link(code)) broken_ = true;
}

ITransaction* Attachment::start_short(bool read_only) {
  return watched([&] {
    Status st;
    try {
      return read_only ? att_->startTransaction(&st.w, sizeof kTpbRead, kTpbRead)
                       : att_->startTransaction(&st.w, static_cast<unsigned>(write_tpb_.size()),
                                                write_tpb_.data());
    } catch (const FbException& e) {
      note_error(first_code(e.getStatus()->getErrors()));
      rethrow(e, charset_);
    }
  });
}

void Attachment::commit(ITransaction* tx) {
  try {
    watched([&] {
      Status st;
      try {
        tx->commit(&st.w);
      } catch (const FbException& e) {
        note_error(first_code(e.getStatus()->getErrors()));
        rollback(tx);
        rethrow(e, charset_);
      }
    });
  } catch (const DbError& e) {
    // The commit may be in the server's socket already and run when the server reads it.
    if (e.code() != kCallCut && !is_lost_link(e.code())) throw;
    throw CommitOutcomeUnknown(
        std::string(e.what()) + "\nThe commit was sent and its answer lost: what it wrote may "
                                "still have been stored",
        e.code());
  }
}

void Attachment::rollback(ITransaction* tx) {
  CallGuard guard(*this);
  Status st;
  try {
    tx->rollback(&st.w);
  } catch (const FbException& e) {
    tx->release();
    note_error(first_code(e.getStatus()->getErrors()));
  }
}

void Attachment::start(bool no_wait) {
  if (tx_ != nullptr) throw DbError("A transaction is already active");
  if (!no_wait) {
    tx_ = start_short(false);
    return;
  }
  tx_ = watched([&] {
    Status st;
    try {
      return att_->startTransaction(&st.w, sizeof kTpbWriteNoWait, kTpbWriteNoWait);
    } catch (const FbException& e) {
      note_error(first_code(e.getStatus()->getErrors()));
      rethrow(e, charset_);
    }
  });
}

void Attachment::commit() {
  if (tx_ == nullptr) throw DbError("No transaction is active");
  ITransaction* tx = tx_;
  tx_ = nullptr;
  commit(tx);
}

void Attachment::rollback() {
  if (tx_ == nullptr) throw DbError("No transaction is active");
  ITransaction* tx = tx_;
  tx_ = nullptr;
  rollback(tx);
}

ITransaction* Attachment::read_transaction() {
  if (read_tx_ != nullptr) return read_tx_;
  watched([&] {
    Status st;
    try {
      read_tx_ = att_->startTransaction(&st.w, sizeof kTpbKeptRead, kTpbKeptRead);
    } catch (const FbException& e) {
      note_error(first_code(e.getStatus()->getErrors()));
      rethrow(e, charset_);
    }
  });
  read_tx_since_ = SteadyClock::now();
  return read_tx_;
}

void Attachment::refresh(SteadyClock::time_point now) {
  cache_.prune(now);
  if (read_tx_ != nullptr &&
      now - read_tx_since_ >= std::chrono::milliseconds(statement_expire_ms_)) {
    ITransaction* tx = read_tx_;
    read_tx_ = nullptr;
    try {
      commit(tx);
    } catch (const DbError&) {  // a read-only transaction has nothing to lose
    }
  }
}

void Attachment::refresh(SteadyClock::time_point now, SteadyClock::time_point due) {
  CallGuard guard(*this, due);
  refresh(now);
}

StatementLease Attachment::lease(const std::string& sql, ITransaction* tx) {
  std::unique_ptr<Statement> stmt = cache_.take(sql, SteadyClock::now());
  bool reused = stmt != nullptr;
  if (!stmt) stmt = std::make_unique<Statement>(*this, tx, sql);
  stmt->set_reused(reused);
  return StatementLease(*this, std::move(stmt));
}

void Attachment::give_back(std::unique_ptr<Statement> stmt) {
  if (broken_ || !stmt->reusable()) return;
  stmt->reset();
  cache_.give_back(std::move(stmt));
}

StatementLease::StatementLease(Attachment& att, std::unique_ptr<Statement> stmt)
    : att_(&att), stmt_(std::move(stmt)) {}

StatementLease::~StatementLease() {
  if (stmt_) att_->give_back(std::move(stmt_));
}

StatementCache::~StatementCache() { clear(); }

bool StatementCache::expired(const Statement& stmt, SteadyClock::time_point now) const {
  return now - stmt.prepared_at() >= std::chrono::milliseconds(expire_ms_);
}

void StatementCache::erase(std::list<std::unique_ptr<Statement>>::iterator it) {
  auto [first, last] = by_text_.equal_range((*it)->sql());
  for (auto m = first; m != last; ++m)
    if (m->second == it) {
      by_text_.erase(m);
      break;
    }
  lru_.erase(it);
}

std::unique_ptr<Statement> StatementCache::take(const std::string& sql,
                                                SteadyClock::time_point now) {
  auto [first, last] = by_text_.equal_range(sql);
  if (first == last) return nullptr;
  auto it = first->second;
  std::unique_ptr<Statement> stmt = std::move(*it);
  by_text_.erase(first);
  lru_.erase(it);
  if (expired(*stmt, now)) return nullptr;  // freed here; the caller prepares anew
  return stmt;
}

void StatementCache::give_back(std::unique_ptr<Statement> stmt) {
  if (capacity_ == 0) return;
  std::string key = stmt->sql();
  lru_.push_front(std::move(stmt));
  by_text_.emplace(std::move(key), lru_.begin());
  while (lru_.size() > capacity_) erase(std::prev(lru_.end()));
}

void StatementCache::prune(SteadyClock::time_point now) {
  for (auto it = lru_.begin(); it != lru_.end();) {
    auto next = std::next(it);
    if (expired(**it, now)) erase(it);
    it = next;
  }
}

void StatementCache::clear() {
  by_text_.clear();
  lru_.clear();
}

size_t open_attachment_count() { return g_open.load(); }

FieldType field_type_of(const Column& c) {
  switch (c.type) {
    case SQL_TEXT:
      return ftFixedChar;
    case SQL_VARYING:
      return ftString;
    case SQL_SHORT:
      return c.scale < 0 ? ftBCD : ftSmallint;
    case SQL_LONG:
      return c.scale < 0 ? ftBCD : ftInteger;
    case SQL_INT64:
      return c.scale < 0 ? (c.scale >= -4 ? ftBCD : ftFMTBcd) : ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return ftFloat;
    case SQL_TYPE_DATE:
      return ftDate;
    case SQL_TYPE_TIME:
      return ftTime;
    case SQL_TIMESTAMP:
      return ftTimeStamp;
    case SQL_BLOB:
      if (c.sub_type != 1) return ftBlob;
      return c.charset == kCsUtf8 ? ftWideMemo : ftMemo;
    case SQL_BOOLEAN:
      return ftBoolean;
    default:
      return ftUnknown;
  }
}

int integer_bits(const Column& c) {
  if (c.type == SQL_SHORT) return 16;
  return c.type == SQL_LONG ? 32 : 64;
}

int char_length(const Column& c) {
  if (c.type != SQL_TEXT && c.type != SQL_VARYING) return 0;
  unsigned per_char = c.charset == kCsUtf8 ? 4 : c.charset == 3 ? 3 : 1;
  return static_cast<int>(c.length / per_char);
}

namespace {

std::vector<Column> describe(ThrowStatusWrapper* st, IMessageMetadata* meta, int charset) {
  std::vector<Column> cols(meta->getCount(st));
  for (unsigned i = 0; i < cols.size(); ++i) {
    Column& c = cols[i];
    c.alias = to_utf8(meta->getAlias(st, i), charset);
    c.field = to_utf8(meta->getField(st, i), charset);
    c.relation = to_utf8(meta->getRelation(st, i), charset);
    c.type = meta->getType(st, i);
    c.sub_type = meta->getSubType(st, i);
    c.length = meta->getLength(st, i);
    c.scale = meta->getScale(st, i);
    c.charset = meta->getCharSet(st, i);
    c.nullable = meta->isNullable(st, i);
  }
  return cols;
}

bool is_text(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

// The most bytes a text parameter's message carries, in the link's character set. A text goes as
// a VARYING whose length the message carries in 16 bits, which the engine widens by its own two
// bytes of length: a longer text would wrap into a short one and be stored cut, not refused. A
// CHAR parameter's text past that goes as a CHAR of its own length, which holds two bytes more.
constexpr size_t kLongestVarying = 32765;
constexpr size_t kLongestFixed = 32767;

size_t longest_text(const Column& c) {
  return c.type == SQL_TEXT ? kLongestFixed : kLongestVarying;
}

// The engine's words for a text too long for its parameter, in characters where it counts them;
// bytes are counted as bytes.
std::string too_long(const Column& c, size_t actual) {
  const size_t expected = is_text(c.type) ? static_cast<size_t>(char_length(c)) : longest_text(c);
  return "string right truncation: expected length " + std::to_string(expected) + ", actual " +
         std::to_string(actual);
}

// Exact conversion of a value to the scaled integer of a column, with a range check.
int64_t scaled(const Value& v, int scale, int64_t min, int64_t max) {
  int64_t n = v.as_decimal(-scale).unscaled;
  if (v.kind() == Value::Kind::Float) n = Value(v.as_double()).as_decimal(-scale).unscaled;
  if (n < min || n > max) throw DbError("Value " + v.as_string() + " is out of range");
  return n;
}

ISC_DATE encode_date(const Date& d) { return util()->encodeDate(d.year, d.month, d.day); }
ISC_TIME encode_time(const Time& t) {
  return util()->encodeTime(t.hour, t.minute, t.second, t.fraction);
}

std::string read_blob(Attachment& att, ITransaction* tx, ISC_QUAD id) {
  Status st;
  IBlob* blob = att.raw()->openBlob(&st.w, tx, &id, 0, nullptr);
  std::string data;
  char buf[32768];
  try {
    for (;;) {
      unsigned got = 0;
      int rc = blob->getSegment(&st.w, sizeof buf, buf, &got);
      if (rc == IStatus::RESULT_NO_DATA) break;
      data.append(buf, got);
    }
    blob->close(&st.w);
  } catch (...) {
    blob->release();
    throw;
  }
  return data;
}

ISC_QUAD write_blob(Attachment& att, ITransaction* tx, std::string_view data) {
  Status st;
  ISC_QUAD id;
  IBlob* blob = att.raw()->createBlob(&st.w, tx, &id, 0, nullptr);
  try {
    for (size_t pos = 0; pos < data.size(); pos += 32768) {
      size_t n = std::min<size_t>(32768, data.size() - pos);
      blob->putSegment(&st.w, static_cast<unsigned>(n), data.data() + pos);
    }
    blob->close(&st.w);
  } catch (...) {
    blob->release();
    throw;
  }
  return id;
}

}  // namespace

Statement::Statement(Attachment& att, ITransaction* tx, const std::string& sql)
    : att_(att), sql_(sql), prepared_at_(SteadyClock::now()) {
  att.watched([&] {
    Status st;
    try {
      std::string text = from_utf8(sql, att.charset());
      stmt_ =
          att.raw()->prepare(&st.w, tx, 0, text.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
      unsigned type = stmt_->getType(&st.w);
      is_select_ = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
      is_ddl_ = type == isc_info_sql_stmt_ddl || type == isc_info_sql_stmt_start_trans ||
                type == isc_info_sql_stmt_commit || type == isc_info_sql_stmt_rollback ||
                type == isc_info_sql_stmt_set_generator || type == isc_info_sql_stmt_savepoint;
      in_meta_ = stmt_->getInputMetadata(&st.w);
      out_meta_ = stmt_->getOutputMetadata(&st.w);
      inputs_ = describe(&st.w, in_meta_, att.charset());
      outputs_ = describe(&st.w, out_meta_, att.charset());
      out_buffer_.resize(out_meta_->getMessageLength(&st.w));
      for (unsigned i = 0; i < outputs_.size(); ++i)
        out_offsets_.push_back(
            {out_meta_->getOffset(&st.w, i), out_meta_->getNullOffset(&st.w, i)});
      for (size_t i = 0; i < outputs_.size() && distinct_aliases_; ++i)
        for (size_t j = 0; j < i && distinct_aliases_; ++j)
          distinct_aliases_ = !iequals(outputs_[i].alias, outputs_[j].alias);
    } catch (const FbException& e) {
      att.note_error(first_code(e.getStatus()->getErrors()));
      release_handles();
      rethrow(e, att_.charset());
    }
  });
  values_.resize(inputs_.size());
}

Statement::~Statement() { release_handles(); }

int Statement::output_named(std::string_view alias, size_t hint) const {
  if (distinct_aliases_ && hint < outputs_.size() && iequals(outputs_[hint].alias, alias))
    return static_cast<int>(hint);
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (iequals(outputs_[i].alias, alias)) return static_cast<int>(i);
  return -1;
}

void Statement::close_cursor() {
  if (cursor_ == nullptr) return;
  CallGuard guard(att_);
  // Its own status: this also runs when a kept statement is freed, which may be after this
  // thread's call_status() is gone (a pool freed at exit).
  Status st;
  try {
    cursor_->close(&st.w);
  } catch (const FbException&) {
    cursor_->release();
  }
  cursor_ = nullptr;
}

void Statement::reset() {
  close_cursor();
  std::fill(values_.begin(), values_.end(), Value());
  texts_.clear();  // a long text's buffer goes with its run, not with the kept statement
  names_.clear();
  ran_ = false;
  fetched_ = false;
}

bool Statement::has_blob_inputs() const {
  for (const auto& c : inputs_)
    if (c.type == SQL_BLOB) return true;
  return false;
}

void Statement::release_handles() {
  CallGuard guard(att_);
  Status st;
  close_cursor();
  if (bound_meta_ != nullptr) bound_meta_->release();
  if (in_meta_ != nullptr) in_meta_->release();
  if (out_meta_ != nullptr) out_meta_->release();
  bound_meta_ = in_meta_ = out_meta_ = nullptr;
  if (stmt_ != nullptr) {
    try {
      stmt_->free(&st.w);
    } catch (const FbException&) {
      stmt_->release();
    }
    stmt_ = nullptr;
  }
}

// The input message: the described layout with each text value sent as VARYING of its own length.
// The layout of the previous run is kept, and built again only when a value's length or kind
// changes (a lookup by key sends the same layout every time).
IMessageMetadata* Statement::fill_input(ITransaction* tx) {
  ThrowStatusWrapper& st = call_status();
  texts_.resize(inputs_.size());
  layout_.resize(inputs_.size());
  bool same = bound_meta_ != nullptr;
  for (unsigned i = 0; i < inputs_.size(); ++i) {
    const Column& c = inputs_[i];
    const Value& v = values_[i];
    texts_[i].clear();
    unsigned shape = 0;  // described type
    if (!v.is_null() && (is_text(c.type) || c.type == SQL_NULL)) {
      const std::optional<std::string_view> raw = v.raw_bytes();
      const bool bytes = raw.has_value();
      try {
        if (bytes) {
          if (raw->size() > longest_text(c)) throw DbError(too_long(c, raw->size()));
          texts_[i] = *raw;
        } else {
          // Each character takes a byte at least in any set: a text of more characters than the
          // parameter takes is refused before it is converted.
          const std::string other = v.kind() == Value::Kind::Text ? "" : v.as_string();
          const std::string& utf8 = v.kind() == Value::Kind::Text ? v.text() : other;
          const size_t characters = utf8_length(utf8);
          if (characters > longest_text(c)) throw DbError(too_long(c, characters));
          texts_[i] = from_utf8(utf8, att_.charset());
          if (texts_[i].size() > longest_text(c)) throw DbError(too_long(c, characters));
        }
      } catch (const DbError& e) {
        // layout_ no longer describes bound_meta_: the next run builds its own.
        if (bound_meta_ != nullptr) bound_meta_->release();
        bound_meta_ = nullptr;
        std::string name = i < names_.size() ? names_[i] : std::to_string(i + 1);
        throw DbError("Parameter [" + name + "]: " + e.what());
      }
      const bool fixed = texts_[i].size() > kLongestVarying;
      shape = static_cast<unsigned>(std::max<size_t>(1, texts_[i].size())) * 4 +
              (fixed ? kShapeFixed : 0) + (bytes ? kShapeBytes : 0);
    }
    if (layout_[i] != shape) same = false;
    layout_[i] = shape;
  }
  if (!same) {
    if (bound_meta_ != nullptr) bound_meta_->release();
    bound_meta_ = nullptr;
    IMetadataBuilder* builder = in_meta_->getBuilder(&st);
    IMessageMetadata* meta = nullptr;
    try {
      for (unsigned i = 0; i < inputs_.size(); ++i) {
        if (layout_[i] == 0) continue;
        builder->setType(&st, i, (layout_[i] & kShapeFixed) != 0 ? SQL_TEXT : SQL_VARYING);
        builder->setLength(&st, i, layout_[i] / 4);
        builder->setCharSet(&st, i, (layout_[i] & kShapeBytes) != 0 ? kCsOctets : att_.charset());
      }
      meta = builder->getMetadata(&st);
      in_offsets_.clear();
      for (unsigned i = 0; i < inputs_.size(); ++i)
        in_offsets_.push_back(
            {meta->getOffset(&st, i), meta->getNullOffset(&st, i), meta->getType(&st, i) & ~1u});
      in_buffer_.assign(meta->getMessageLength(&st), 0);
    } catch (...) {
      builder->release();
      if (meta != nullptr) meta->release();
      throw;
    }
    builder->release();
    bound_meta_ = meta;  // only a complete layout is kept
  } else {
    std::fill(in_buffer_.begin(), in_buffer_.end(), 0);
  }
  for (unsigned i = 0; i < inputs_.size(); ++i) {
    const Column& c = inputs_[i];
    const Value& v = values_[i];
    auto* null_flag = reinterpret_cast<short*>(&in_buffer_[in_offsets_[i].null_flag]);
    *null_flag = v.is_null() ? -1 : 0;
    if (v.is_null()) continue;
    try {
      write_input(tx, in_offsets_[i].type, c, v, texts_[i], &in_buffer_[in_offsets_[i].value]);
    } catch (const DbError& e) {
      std::string name = i < names_.size() ? names_[i] : std::to_string(i + 1);
      throw DbError("Parameter [" + name + "]: " + e.what(), e.code());
    }
  }
  return bound_meta_;
}

void Statement::write_input(ITransaction* tx, unsigned type, const Column& c, const Value& v,
                            const std::string& text, unsigned char* p) {
  {
    switch (type) {
      case SQL_VARYING: {
        // fill_input refused every text longer than kLongestVarying: its length fits.
        auto len = static_cast<uint16_t>(text.size());
        std::memcpy(p, &len, 2);
        std::memcpy(p + 2, text.data(), len);
        break;
      }
      case SQL_TEXT:  // described with the text's own length
        std::memcpy(p, text.data(), text.size());
        break;
      case SQL_SHORT: {
        auto n = static_cast<int16_t>(scaled(v, c.scale, INT16_MIN, INT16_MAX));
        std::memcpy(p, &n, sizeof n);
        break;
      }
      case SQL_LONG: {
        auto n = static_cast<int32_t>(scaled(v, c.scale, INT32_MIN, INT32_MAX));
        std::memcpy(p, &n, sizeof n);
        break;
      }
      case SQL_INT64: {
        int64_t n = scaled(v, c.scale, INT64_MIN, INT64_MAX);
        std::memcpy(p, &n, sizeof n);
        break;
      }
      case SQL_FLOAT: {
        // A finite value past the largest float has none to become (converting it is undefined).
        const double d = v.as_double();
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
          throw DbError("Value " + v.as_string() + " is out of range");
        }
        const auto f = static_cast<float>(d);
        std::memcpy(p, &f, sizeof f);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double d = v.as_double();
        std::memcpy(p, &d, sizeof d);
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d = encode_date(v.as_date());
        std::memcpy(p, &d, sizeof d);
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME t = encode_time(v.as_time());
        std::memcpy(p, &t, sizeof t);
        break;
      }
      case SQL_TIMESTAMP: {
        DateTime dt = v.as_datetime();
        ISC_TIMESTAMP ts{encode_date(dt.date), encode_time(dt.time)};
        std::memcpy(p, &ts, sizeof ts);
        break;
      }
      case SQL_BOOLEAN:
        *p = v.as_bool() ? 1 : 0;
        break;
      case SQL_BLOB: {
        // Bytes go from where they lie: an upload is not copied again on its way in.
        const std::optional<std::string_view> raw = v.raw_bytes();
        const std::string converted = raw               ? std::string()
                                      : c.sub_type != 1 ? v.as_string()
                                                        : from_utf8(v.as_string(), att_.charset());
        ISC_QUAD id = write_blob(att_, tx, raw ? *raw : std::string_view(converted));
        std::memcpy(p, &id, sizeof id);
        break;
      }
      default:
        throw DbError("Parameter type " + std::to_string(type) + " is not supported");
    }
  }
}

int64_t Statement::execute(ITransaction* tx) {
  return att_.watched([&]() -> int64_t {
    ThrowStatusWrapper& st = call_status();
    try {
      IMessageMetadata* meta = nullptr;
      try {
        meta = fill_input(tx);
      } catch (const FbException& e) {
        rethrow(e, att_.charset());
      }
      if (is_select_) {
        close_cursor();
        cursor_ = stmt_->openCursor(&st, tx, meta, in_buffer_.data(), out_meta_, 0);
        ran_ = true;
        return 0;
      }
      stmt_->execute(&st, tx, meta, in_buffer_.data(), out_meta_,
                     outputs_.empty() ? nullptr : out_buffer_.data());
      ran_ = true;
      return static_cast<int64_t>(stmt_->getAffectedRecords(&st));
    } catch (const FbException& e) {
      long code = first_code(e.getStatus()->getErrors());
      att_.note_error(code);
      // A wait for a row that another transaction holds says nothing of the metadata: run again,
      // it would wait as long once more.
      if (reused_ && !ran_ && !is_lock_wait(code)) throw_stale(e);
      rethrow(e, att_.charset());
    }
  });
}

bool Statement::fetch(ITransaction* tx, std::vector<Value>& row) {
  return att_.watched([&] {
    ThrowStatusWrapper& st = call_status();
    bool first = !fetched_;
    fetched_ = true;
    try {
      if (cursor_ == nullptr) return false;
      if (cursor_->fetchNext(&st, out_buffer_.data()) != IStatus::RESULT_OK) {
        cursor_->close(&st);
        cursor_ = nullptr;
        return false;
      }
      read_row(tx, row);
      return true;
    } catch (const FbException& e) {
      att_.note_error(first_code(e.getStatus()->getErrors()));
      if (reused_ && first) throw_stale(e);
      rethrow(e, att_.charset());
    }
  });
}

// A kept statement that fails before it answered anything is not trusted again: the objects it
// was prepared against may have changed, and over the network an attachment killed meanwhile
// answers its first use of a kept cursor with "reopen an open cursor" instead of the lost link.
// It runs at most once more, freshly prepared (a failed statement has undone its own work).
void Statement::throw_stale(const FbException& e) {
  stale_ = true;
  char buf[2048];
  util()->formatStatus(buf, sizeof buf, e.getStatus());
  throw error_of<StaleStatement>(to_utf8(buf, att_.charset()), e.getStatus()->getErrors());
}

void Statement::singleton_row(ITransaction* tx, std::vector<Value>& row) {
  att_.watched([&] {
    try {
      read_row(tx, row);
    } catch (const FbException& e) {
      rethrow(e, att_.charset());
    }
  });
}

void Statement::read_row(ITransaction* tx, std::vector<Value>& row) {
  row.resize(outputs_.size());
  for (unsigned i = 0; i < outputs_.size(); ++i) {
    const Column& c = outputs_[i];
    const unsigned char* base = out_buffer_.data();
    short null_flag;
    std::memcpy(&null_flag, base + out_offsets_[i].null_flag, sizeof null_flag);
    if (null_flag != 0) {
      row[i] = Value();
      continue;
    }
    const unsigned char* p = base + out_offsets_[i].value;
    switch (c.type) {
      case SQL_TEXT:
      case SQL_VARYING: {
        const char* text = reinterpret_cast<const char*>(p);
        size_t len = c.length;
        if (c.type == SQL_VARYING) {
          uint16_t l;
          std::memcpy(&l, p, 2);
          len = l;
          text += 2;
        } else {
          while (len > 0 && text[len - 1] == ' ') --len;
        }
        std::string_view raw(text, len);
        if (c.charset == kCsOctets)
          row[i] = Bytes{std::string(raw)};
        else
          row[i] = to_utf8(raw, c.charset);
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        int64_t n = 0;
        if (c.type == SQL_SHORT) {
          int16_t s;
          std::memcpy(&s, p, 2);
          n = s;
        } else if (c.type == SQL_LONG) {
          int32_t l;
          std::memcpy(&l, p, 4);
          n = l;
        } else {
          std::memcpy(&n, p, 8);
        }
        if (c.scale < 0)
          row[i] = Decimal{n, -c.scale};
        else
          row[i] = n;
        break;
      }
      case SQL_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        row[i] = static_cast<double>(f);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double d;
        std::memcpy(&d, p, 8);
        row[i] = d;
        break;
      }
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts{0, 0};
        if (c.type == SQL_TIMESTAMP) std::memcpy(&ts, p, sizeof ts);
        if (c.type == SQL_TYPE_DATE) std::memcpy(&ts.timestamp_date, p, 4);
        if (c.type == SQL_TYPE_TIME) std::memcpy(&ts.timestamp_time, p, 4);
        unsigned y, mo, d, h, mi, s, f;
        util()->decodeDate(ts.timestamp_date, &y, &mo, &d);
        util()->decodeTime(ts.timestamp_time, &h, &mi, &s, &f);
        Date date{int(y), int(mo), int(d)};
        Time time{int(h), int(mi), int(s), int(f)};
        if (c.type == SQL_TYPE_DATE)
          row[i] = date;
        else if (c.type == SQL_TYPE_TIME)
          row[i] = time;
        else
          row[i] = DateTime{date, time};
        break;
      }
      case SQL_BOOLEAN:
        row[i] = *p != 0;
        break;
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        std::string data = read_blob(att_, tx, id);
        if (c.sub_type == 1)
          row[i] = to_utf8(data, att_.charset());
        else
          row[i] = Bytes{std::move(data)};
        break;
      }
      default:
        throw DbError("Column " + c.alias + " has a type this data layer does not read");
    }
  }
}

void create_database(const ConnectParams& p, const std::string& default_charset) {
  Status st;
  try {
    OpenCall call(make_dpb(&st.w, p), master()->getDispatcher());
    call.dpb->insertInt(&st.w, isc_dpb_page_size, 8192);
    call.dpb->insertInt(&st.w, isc_dpb_sql_dialect, 3);
    call.dpb->insertString(&st.w, isc_dpb_set_db_charset, default_charset.c_str());
    IAttachment* att = call.prov->createDatabase(
        &st.w, address(p).c_str(), call.dpb->getBufferLength(&st.w), call.dpb->getBuffer(&st.w));
    att->detach(&st.w);
  } catch (const FbException& e) {
    rethrow(e);
  }
}

void drop_database(const ConnectParams& p) {
  Attachment att(p);
  Status st;
  try {
    att.raw()->dropDatabase(&st.w);
  } catch (const FbException& e) {
    rethrow(e);
  }
  att.att_ = nullptr;
}

}  // namespace qxb::db::detail

namespace qxb::db {

void UseClientLibrary(const std::string& path) {
  std::lock_guard lock(detail::g_client_mutex);
  if (detail::g_fixed.load(std::memory_order_acquire)) {
    if (path == detail::g_client_path) return;
    throw DbError("The Firebird client library cannot change once a connection was made: " + path);
  }
  if (path.empty()) {
    detail::g_master = nullptr;
    detail::g_client_path.clear();
    return;
  }
  // A library chosen before and now replaced stays loaded: nothing of it was used.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw DbError("Cannot load the Firebird client library " + path + ": " + ::dlerror());
  using MasterFn = Firebird::IMaster* (*)();
  auto get_master = reinterpret_cast<MasterFn>(::dlsym(handle, "fb_get_master_interface"));
  if (!get_master) {
    ::dlclose(handle);
    throw DbError(path + " is not a Firebird client library");
  }
  detail::g_master = get_master();
  detail::g_client_path = path;
}

std::string ClientLibrary() {
  std::lock_guard lock(detail::g_client_mutex);
  return detail::g_client_path;
}

size_t unanswered_calls() { return detail::t_unanswered_calls; }

}  // namespace qxb::db
