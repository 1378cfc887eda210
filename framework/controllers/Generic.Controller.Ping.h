// The "ping" route: the module's status object, without a token.
#ifndef QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_PING_H
#define QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_PING_H

#include <memory>
#include <string>

#include "platform/web/app.h"

namespace qxb {

class IGenericPingController {
 public:
  virtual ~IGenericPingController() = default;
  // Registers GET on NormalizePath(APath).
  virtual void Registry(web::App& AApp, const std::string& APath) = 0;
};

class TGenericPingController final : public IGenericPingController {
 public:
  static std::shared_ptr<IGenericPingController> New();
  void Registry(web::App& AApp, const std::string& APath) override;
};

}  // namespace qxb

#endif
