// The module's status object: its name, version and load time, answered by the status route.
// Created once when the module loads (TQuarvale::GetInstance) and only read afterwards.
#ifndef QXB_FRAMEWORK_CONTROLLERS_QUARVALE_API_STATUS_H
#define QXB_FRAMEWORK_CONTROLLERS_QUARVALE_API_STATUS_H

#include <string>

#include "platform/web/http.h"

namespace qxb {

class TQuarvale {
 public:
  // The one instance; the first call records the start time in the regional short date and
  // long time formats. Thread-safe.
  static TQuarvale& GetInstance();
  // {"server", "serverStatus", "serverVersion", "serverStarted", "companyName"}, in that order.
  web::Json GetStatus() const;
  const std::string& Started() const { return FStarted; }

 private:
  TQuarvale();
  std::string FStarted;
  std::string FServer;
  std::string FVersion;
};

}  // namespace qxb

#endif
