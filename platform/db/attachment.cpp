#include "platform/db/attachment.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "platform/db/charset.h"
#include "platform/db/deadline.h"
#include "platform/db/error.h"
#include "platform/db/link_socket.h"
#include "platform/db/status.h"
#include "platform/db/watchdog.h"
#include "platform/rtl/text.h"

namespace qxb::db::detail {

static_assert(kCallCut == isc_cancelled);

using namespace Firebird;
using text::iequals;

namespace {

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

// The most an attach may take to reach the server and log in, 0 when unbounded: LoginTimeout,
// else the calls' bound. The embedded engine has nothing to wait for.
std::chrono::milliseconds attach_bound(const ConnectParams& p) {
  if (p.server.empty()) return std::chrono::milliseconds(0);
  if (p.login_timeout_s > 0) return std::chrono::seconds(p.login_timeout_s);
  return std::chrono::milliseconds(p.call_timeout_ms);
}

// Why an attach to a server that took the connection got no answer.
constexpr const char* kLoginUnfinished =
    "the server took the connection but did not finish the login; it delays its answer to a "
    "refused login (check the user and the password), or is too busy to answer";

// Reaches the server's port within what is left of the attach's bound (of the request's budget,
// when one is open: the bound then starts it, when it is the request's first wait), at least a
// second, and returns the seconds left for the client's wait for the server's first answer (its
// connect timeout), at least 1; 0 when unbounded. The client's own connect() is bounded only by
// the kernel's SYN retries, about two minutes whatever its connect timeout: a handshake that
// goes unanswered fails here instead, as a call the server did not answer. `reached`: whether the
// server's port took the connection.
long reach_within_bound(const ConnectParams& p, bool& reached) {
  const std::chrono::milliseconds bound = attach_bound(p);
  if (bound.count() <= 0) return 0;
  const SteadyClock::time_point started = SteadyClock::now();
  const int64_t left_ms = std::max<int64_t>(WaitRemainingMs(bound.count(), started), 1000);
  std::optional<unsigned> port = server_port(p.port);
  const Reach reach = port ? reach_server(p.server, *port, left_ms) : Reach::kFailed;
  reached = reach == Reach::kConnected;
  if (reach == Reach::kSilent) {
    const std::string why = "no connection to " + p.server + (p.port.empty() ? "" : "/" + p.port) +
                            " was made within the bound";
    if (p.login_timeout_s > 0)
      throw unanswered_call(std::chrono::seconds(p.login_timeout_s), "", why);
    throw unanswered_call(bound, "", why);
  }
  const int64_t spent_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
  return static_cast<long>(std::max<int64_t>(1, (left_ms - spent_ms + 999) / 1000));
}

// The parameters of an attach or create call; `connect_s` is the client's connect timeout (0:
// its own).
IXpbBuilder* make_dpb(ThrowStatusWrapper* st, const ConnectParams& p, long connect_s) {
  IXpbBuilder* dpb = util()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0);
  add_xpb(dpb, st, isc_dpb_user_name, p.user);
  add_xpb(dpb, st, isc_dpb_password, p.password);
  dpb->insertString(st, isc_dpb_lc_ctype, charset_name(p.charset));
  // Pinning the provider keeps a failed embedded open from being retried over the network, and
  // the reverse.
  std::string config = p.server.empty() ? "Providers=Engine12" : "Providers=Remote";
  if (!p.auth_client.empty()) config += "\nAuthClient=" + p.auth_client;
  dpb->insertString(st, isc_dpb_config, config.c_str());
  if (connect_s > 0) dpb->insertInt(st, isc_dpb_connect_timeout, connect_s);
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
  tpb.insert(tpb.end(),
             {isc_tpb_lock_timeout, 4, static_cast<unsigned char>(seconds),
              static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds >> 16),
              static_cast<unsigned char>(seconds >> 24)});
  return tpb;
}

}  // namespace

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
// says why. The socket goes from the end the server reports for its client to the server's port,
// and its peer is whatever address of the server it went to: the server's name is not looked up
// again. `newest` is where its descriptor was to be (lowest_free_descriptor before the attach).
int link_socket(Attachment& att, const ConnectParams& p, int newest, std::string& why) {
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
  LinkMiss miss = LinkMiss::kNone;
  int fd = dup_link_socket(*local, {any_address(*port)}, &miss, newest);
  if (fd < 0 && miss == LinkMiss::kTaken)
    why =
        "the socket between the ends the server reports for it is another link's: an address "
        "translated between this host and the server (NAT, a TCP proxy)";
  else if (fd < 0 && miss == LinkMiss::kAmbiguous)
    why =
        "more than one socket of this process goes between the ends the server reports for "
        "it: links that share a local port, to more than one address of the server";
  else if (fd < 0)
    why =
        "no socket of this process goes between the ends the server reports for it: an "
        "address translated between this host and the server (NAT, a TCP proxy)";
  return fd;
}

// Says once per database and reason that its calls are not bounded.
void warn_unwatched(const ConnectParams& p, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string> said;
  const std::string line = "qxb: the watchdog cannot tell apart the link to " + address(p) + " (" +
                           why + "): its calls are not bounded by timeoutComandoBanco " +
                           "and wait as long as the server takes\n";
  {
    std::lock_guard lock(mutex);
    if (!said.insert(line).second) return;
  }
  std::fputs(line.c_str(), stderr);
}

Attachment::Attachment(const ConnectParams& p)
    : Link(p.charset, p.call_timeout_ms),
      statement_expire_ms_(p.statement_expire_ms),
      write_tpb_(write_tpb(p.call_timeout_ms)),
      cache_(static_cast<size_t>(p.statement_cache), p.statement_expire_ms) {
  Status st;
  bool reached = false;
  const long timeout_s = reach_within_bound(p, reached);
  const SteadyClock::time_point asked = SteadyClock::now();
  const int newest = p.server.empty() ? -1 : lowest_free_descriptor();
  count_call();
  try {
    OpenCall call(make_dpb(&st.w, p, timeout_s), master()->getDispatcher());
    att_ = call.prov->attachDatabase(&st.w, address(p).c_str(), call.dpb->getBufferLength(&st.w),
                                     call.dpb->getBuffer(&st.w));
  } catch (const FbException& e) {
    // The client says only that the server refused the link (or lost it) when it gave up waiting
    // for the server's answer.
    const long code = first_code(e.getStatus()->getErrors());
    // A server that took the connection may be silent, or delaying its answer to a login it
    // refuses (as Firebird does after failed logins): the text names both.
    if (!p.server.empty() && timeout_s > 0 && (code == isc_connect_reject || is_lost_link(code)) &&
        SteadyClock::now() - asked >= std::chrono::milliseconds(900 * timeout_s))
      throw unanswered_call(std::chrono::seconds(timeout_s), text_of(e, p.charset),
                            reached ? kLoginUnfinished : "");
    rethrow(e, p.charset);
  }
  try {
    std::string why;
    if (!p.server.empty()) link_socket_ = link_socket(*this, p, newest, why);
    if (link_socket_ >= 0) keep_link_alive(link_socket_);
    if (p.server.empty() || link_socket_ >= 0) {
      watch(this, link_socket_);
      bounded_ = true;
    } else if (call_timeout_ms_ > 0) {
      warn_unwatched(p, why);
    }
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
  unwatch(this);
  if (link_socket_ >= 0) close_link_socket(link_socket_);
  --g_open;
}

void Attachment::close_by(SteadyClock::time_point due) {
  int64_t idle = kIdle;
  if (call_timeout_ms_ > 0 &&
      deadline_.compare_exchange_strong(idle, due.time_since_epoch().count()))
    wake_watchdog();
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

bool Attachment::fit_to_lend(SteadyClock::time_point silent_since) {
  if (broken() || (link_socket_ >= 0 && !link_connected(link_socket_))) return false;
  // A link whose calls are not cut would hold the check as long as a silent server takes.
  if (answered_at_ >= silent_since || !bounded_ || call_timeout_ms_ <= 0) return true;
  const SteadyClock::time_point asked = SteadyClock::now();
  CallGuard guard(*this,
                  asked + std::chrono::milliseconds(std::min(kLendCheckMs, call_timeout_ms_)));
  Status st;
  try {
    att_->ping(&st.w);
    note_answer(asked);
    return true;
  } catch (const FbException& e) {
    note_error(first_code(e.getStatus()->getErrors()));
    return false;
  }
}

ITransaction* Attachment::begin(const unsigned char* tpb, size_t length) {
  const SteadyClock::time_point asked = SteadyClock::now();
  return watched([&] {
    Status st;
    try {
      ITransaction* tx = att_->startTransaction(&st.w, static_cast<unsigned>(length), tpb);
      note_answer(asked);
      return tx;
    } catch (const FbException& e) {
      note_error(first_code(e.getStatus()->getErrors()));
      rethrow(e, charset_);
    }
  });
}

ITransaction* Attachment::start_short(bool read_only) {
  return read_only ? begin(kTpbRead, sizeof kTpbRead) : begin(write_tpb_.data(), write_tpb_.size());
}

void Attachment::commit(ITransaction* tx) {
  try {
    watched([&] {
      Status st;
      try {
        const SteadyClock::time_point asked = SteadyClock::now();
        tx->commit(&st.w);
        note_answer(asked);
      } catch (const FbException& e) {
        note_error(first_code(e.getStatus()->getErrors()));
        rollback(tx);
        rethrow(e, charset_);
      }
    });
  } catch (const DbError& e) {
    // The commit may be in the server's socket already and run when the server reads it.
    if (e.code() != kCallCut && !is_lost_link(e.code())) throw;
    throw CommitOutcomeUnknown(std::string(e.what()) +
                                   "\nThe commit was sent and its answer lost: what it wrote may "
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
  tx_ = no_wait ? begin(kTpbWriteNoWait, sizeof kTpbWriteNoWait) : start_short(false);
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
  read_tx_ = begin(kTpbKeptRead, sizeof kTpbKeptRead);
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

size_t open_attachment_count() { return g_open.load(); }

void create_database(const ConnectParams& p, const std::string& default_charset) {
  Status st;
  try {
    OpenCall call(make_dpb(&st.w, p, connect_timeout_s(p)), master()->getDispatcher());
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
