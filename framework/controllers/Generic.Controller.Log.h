// The "log" route: lists the module's log files, or answers one of them by "?file=".
#ifndef QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_LOG_H
#define QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_LOG_H

#include <memory>
#include <string>

#include "platform/web/app.h"

namespace qxb {

class IGenericLogController {
 public:
  virtual ~IGenericLogController() = default;
  // Registers GET on NormalizePath(APath).
  virtual void Registry(web::App& AApp, const std::string& APath) = 0;
};

class TGenericLogController final : public IGenericLogController {
 public:
  // `ALogFolder` is the folder whose log files are listed (the module's own folder); empty takes
  // TIOUtils::GetApplicationPath at each request.
  static std::shared_ptr<IGenericLogController> New(std::string ALogFolder = {});
  explicit TGenericLogController(std::string ALogFolder) : FLogFolder(std::move(ALogFolder)) {}
  void Registry(web::App& AApp, const std::string& APath) override;

 private:
  std::string FLogFolder;
};

}  // namespace qxb

#endif
