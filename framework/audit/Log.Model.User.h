// Who made a change: the login, the name and the machine the request came from.
#ifndef QXB_FRAMEWORK_AUDIT_LOG_MODEL_USER_H
#define QXB_FRAMEWORK_AUDIT_LOG_MODEL_USER_H

#include <string>

#include "platform/db/value.h"

namespace qxb {

// A plain value; one per log factory, which owns it.
class TUserLog {
 public:
  std::string UserName;
  std::string Name;
  std::string HostIP;
  std::string HostName;
  std::string HostUserName;

  // The date part and the time-of-day part of `ADate`.
  static db::Date GetDate(const db::DateTime& ADate) { return ADate.date; }
  static db::Time GetTime(const db::DateTime& ADate) { return ADate.time; }
  // "dd/mm/yyyy hh:mm:ss" with the regional date and time separators.
  static std::string GetDateTime(const db::DateTime& ADate);
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_AUDIT_LOG_MODEL_USER_H
