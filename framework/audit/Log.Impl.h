// The change-log store of this module: it names no statement, so the change log stays off.
#ifndef QXB_FRAMEWORK_AUDIT_LOG_IMPL_H
#define QXB_FRAMEWORK_AUDIT_LOG_IMPL_H

#include "framework/audit/Log.Intf.h"

namespace qxb {

// Every text is empty and the ignored-name list is empty. Stateless, thread-safe.
class TLogImpl : public ILogDataBase {
 public:
  static ILogDataBasePtr New() { return std::make_shared<TLogImpl>(); }

  std::string InsertSQL() override { return ""; }
  std::string IdParamName() override { return ""; }
  std::string DateParamName() override { return ""; }
  std::string TimeParamName() override { return ""; }
  std::string ActionParamName() override { return ""; }
  std::string JSONParamName() override { return ""; }
  std::string TableParamName() override { return ""; }
  std::string UserParamName() override { return ""; }
  std::vector<std::string> IgnoredFieldNames() override { return {}; }
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_AUDIT_LOG_IMPL_H
