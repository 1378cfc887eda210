// A connection target: one named, pooled connection definition of the data layer, registered on
// first use in the process from the target's settings source.
#ifndef QXB_FRAMEWORK_DATA_CONNECTION_FACTORY_INTF_H
#define QXB_FRAMEWORK_DATA_CONNECTION_FACTORY_INTF_H

#include <memory>
#include <string>

#include "platform/db/connection.h"

namespace qxb {

// Where a target's database is, as its settings source tells. No target fills Charset: each
// definition's character set is fixed by its target.
struct TConnectionSettings {
  std::string Server;
  std::string Port;
  std::string Database;
  std::string Charset;
};

// Handed out as std::shared_ptr by TConnectionFactory. A target holds only its constructor's
// arguments; its calls may run on many threads at once (registration is serialised by the data
// layer's registry), but one target object belongs to one caller.
class IConnection {
 public:
  virtual ~IConnection() = default;

  // A new connection on ConnectionDefName(), not opened; the caller owns it. Throws what
  // ConnectionDefName() throws, and then returns nothing.
  virtual std::unique_ptr<db::Connection> NewConnection() = 0;

  // Registers the target's definition when the data layer does not have it yet and returns its
  // name. Throws when the settings source is missing ("<path> not found") or unreadable; a failed
  // registration leaves nothing registered.
  virtual std::string ConnectionDefName() = 0;

  // Reads the target's server, port and database from its settings source into `settings`.
  // Throws as ConnectionDefName() does.
  virtual void LoadSettings(TConnectionSettings& settings) = 0;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_CONNECTION_FACTORY_INTF_H
