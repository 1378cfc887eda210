// The process-wide registry of connection definitions and the pools of their attachments.
//
// A definition is a name (compared without letter case) and ordered "key=value" lines; keys are
// read without letter case too. The lines the layer understands:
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
// Thread-safety: every member may be called from any thread; definitions and pools sit behind
// their own locks. One sweeper thread serves all pools; it starts with the first pool.
#ifndef QXB_PLATFORM_DB_MANAGER_H
#define QXB_PLATFORM_DB_MANAGER_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxb::db {

using DefinitionLines = std::vector<std::string>;

struct PoolStats {
  size_t idle = 0;
  size_t in_use = 0;
  size_t waiting = 0;  // callers queued for an attachment
};

class ConnectionManager {
 public:
  // The one manager of the process.
  static ConnectionManager& Instance();

  bool IsDefined(const std::string& name) const;

  // Registers `name` with `lines` unless a definition of that name exists; the test and the
  // registration are one step. Returns true when this call added it.
  bool AddIfMissing(const std::string& name, const DefinitionLines& lines);
  // The same, but `make_lines` runs only when the name is missing, under the registry's lock, so
  // simultaneous first callers read their settings once. An exception from `make_lines` passes
  // to the caller and registers nothing.
  bool AddIfMissing(const std::string& name, const std::function<DefinitionLines()>& make_lines);

  // The lines of a definition, or nullopt when it is not registered. They hold the Password line:
  // never log them.
  std::optional<DefinitionLines> Lines(const std::string& name) const;

  // Idle and in-use attachments of a pooled definition (zeros when it has no pool yet).
  PoolStats Stats(const std::string& name) const;
  // Runs one sweep of every pool now, closing the expired idle attachments (tests use it).
  void SweepNow();
  // Attachments this process holds open through the layer, pooled or not.
  static size_t OpenAttachments();

  // Stops the sweeper and closes every idle attachment; in-use ones close when given back. Ends
  // within one CommandTimeout of its start on a server that stopped answering, however many idle
  // attachments there are, those the sweeper was closing or renewing meanwhile included.
  // Called when the module unloads. The manager keeps working (a new pool restarts the sweeper).
  void Shutdown();

  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

 private:
  ConnectionManager() = default;
  ~ConnectionManager();
  friend class Connection;
};

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_MANAGER_H
