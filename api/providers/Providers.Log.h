// TLog: the product log QXBLOG that the payroll product and this module share.
#ifndef QXB_API_PROVIDERS_PROVIDERS_LOG_H
#define QXB_API_PROVIDERS_PROVIDERS_LOG_H

#include <string>

#include "api/providers/Providers.Types.Log.Action.h"
#include "platform/db/connection.h"

namespace qxb {

// One object per log line; belongs to the thread of its connection.
class TLog {
 public:
  // `AConnection` is not owned and must outlive the object.
  explicit TLog(db::Connection& AConnection);

  // Writes one row (action ordinal, text, the product's own user "QXB" or 0). Inside an open
  // transaction the row is part of it and shares its outcome; otherwise it is committed at once.
  // Never raises: a row that cannot be written is lost without a trace.
  void SaveLog(TLogAction AAction, const std::string& AMensagem);

 private:
  int GetUsuarioSistema();

  db::Connection& FConnection;
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_LOG_H
