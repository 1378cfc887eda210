// The process-wide registry of connection definitions and the pools of their attachments.
//
// A definition is a name (compared without letter case) and ordered "key=value" lines: the lines
// the layer understands are in connect_params.h, the pool's contract in pool.h.
//
// Thread-safety: every member may be called from any thread; definitions and pools sit behind
// their own locks. One sweeper thread serves all pools; it starts with the first pool.
#ifndef QXB_PLATFORM_DB_MANAGER_H
#define QXB_PLATFORM_DB_MANAGER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/connect_params.h"
#include "platform/db/pool.h"

namespace qxb::db {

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

namespace detail {

// A registered definition as a connection opens it: its lines parsed once, and its pool when
// pooled (started with the first connection, and the sweeper with it).
struct Definition {
  std::shared_ptr<const ConnectParams> params;
  std::shared_ptr<Pool> pool;
};
// Throws DbError "Connection definition [X] not found", or the parse's error.
Definition definition_of(const std::string& name);

}  // namespace detail

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_MANAGER_H
