// The lines of a connection definition and what they say about attaching: ordered "key=value"
// lines, keys read without letter case. The lines the layer understands:
//   DriverID=FB                  only Firebird opens; any other driver fails when opened
//   Server=, Port=, Database=    empty Server: the file opens in-process through the embedded
//                                engine (never over TCP); otherwise TCP to "Server/Port:Database"
//   User_Name=, Password=        the password is used to attach and is never logged or answered
//   PasswordSource=NAME          where the password came from (an environment variable's name):
//                                the first login of a pool that the server refuses is named on
//                                standard error, once, with this name and never the password
//   CharacterSet=                the attachment's character set (WIN1252, ISO8859_1, UTF8, NONE;
//                                default UTF8); text is UTF-8 in the process either way
//   Pooled=True                  attachments are kept in the definition's pool
//   POOL_MaximumItems=1000       most attachments open at once (default 50)
//   POOL_Concurrency=N           most threads holding attachments of the pool at once: what the
//                                database server can keep busy (default: twice the processors
//                                of this machine, since a holder also works between its
//                                statements). A thread holding one may take more; others wait
//                                in arrival order up to POOL_AcquireTimeout ms (default 30000),
//                                then fail
//   POOL_ExpireTimeout=60000     an idle attachment is closed after this many ms
//   POOL_CleanupTimeout=60000    how often the sweeper looks for expired ones (ms)
//   POOL_StatementCache=64       prepared statements kept per attachment for reuse, by SQL text
//                                after macro expansion; least recently used freed first; 0: none
//   POOL_StatementExpireTimeout=60000
//                                a kept statement older than this many ms is prepared anew, and
//                                the attachment's read transaction renewed: the engine runs a
//                                kept statement on the metadata it was prepared against, and a
//                                DROP of an object it uses waits for it
//   SQLDialect=3                 only dialect 3 is supported
//   LoginTimeout=5               seconds to reach the server and log in (default: the client's)
//   CommandTimeout=60000         most ms a call to the server may take (prepare, execute, fetch,
//                                commit, ...): a watchdog thread cuts the link of one past it, and
//                                the call fails; 0: no bound. Without LoginTimeout it also bounds
//                                the wait for the server's first answer when attaching
//   AuthClient=Srp256,Srp        the only authentication methods the client may use (default:
//                                the client's list, which also holds the legacy method)
// Other lines (Protocol=TCPIP, ...) are kept and ignored.
//
#ifndef QXB_PLATFORM_DB_CONNECT_PARAMS_H
#define QXB_PLATFORM_DB_CONNECT_PARAMS_H

#include <algorithm>
#include <string>
#include <vector>

namespace qxb::db {

using DefinitionLines = std::vector<std::string>;

// The longest a statement of a write transaction (LockWait::kBounded) of a definition whose calls
// are bound by `call_timeout_ms` waits for a row that another transaction holds, in milliseconds:
// the bound in whole seconds less one, at least 1 s; 0 when the calls are unbounded (so is the
// wait).
inline long lock_timeout_ms(long call_timeout_ms) {
  return call_timeout_ms <= 0 ? 0 : std::max(1L, call_timeout_ms / 1000 - 1) * 1000;
}

namespace detail {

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
  long concurrency = 16;             // holders at once (see pool.h)
  long statement_cache = 64;         // idle prepared statements kept per attachment
  long statement_expire_ms = 60000;  // a cached statement older than this is prepared anew
  long call_timeout_ms = 60000;      // most a call to the server may take; 0: no bound
};
// Throws DbError for a driver other than FB, an unknown character set or another dialect, or a
// number that is not one.
ConnectParams parse_lines(const DefinitionLines& lines);
// The value of `key` in the lines (letter case of the key ignored), "" when absent.
std::string line_value(const DefinitionLines& lines, const std::string& key);

}  // namespace detail

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_CONNECT_PARAMS_H
