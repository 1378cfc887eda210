// Helpers of the generic controllers: route-path normalisation and the listing of the module's
// log files. Stateless; safe from any thread.
#ifndef QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_UTILS_H
#define QXB_FRAMEWORK_CONTROLLERS_GENERIC_CONTROLLER_UTILS_H

#include <memory>
#include <string>

#include "platform/web/http.h"

namespace qxb {

class IGenericControllerUtils {
 public:
  virtual ~IGenericControllerUtils() = default;
  // `APath` without surrounding blanks, then without one trailing "/", then without one leading
  // "/": " /log/ " gives "log".
  virtual std::string NormalizePath(const std::string& APath) const = 0;
  // Every file under `AFolder` (at any depth, depth first, in the order the file system lists
  // them) whose trimmed name ends with ".log" (case counts), as {"name", "path"} objects whose
  // "path" ends with "/". Unreadable folders are skipped; symbolic links are not followed.
  virtual web::Json ListLogFiles(const std::string& AFolder) const = 0;
};

class TGenericControllerUtils final : public IGenericControllerUtils {
 public:
  static std::shared_ptr<IGenericControllerUtils> New();
  std::string NormalizePath(const std::string& APath) const override;
  web::Json ListLogFiles(const std::string& AFolder) const override;
};

}  // namespace qxb

#endif
