/*
 * Formats a log timestamp by copying its date and time parts into an rtl::DateTime and rendering
 * them as day/month/year hours:minutes:seconds.
 */
#include "framework/audit/Log.Model.User.h"

#include "platform/rtl/date_time.h"

namespace qxb {

std::string TUserLog::GetDateTime(const db::DateTime& ADate) {
  rtl::DateTime value;
  value.year = ADate.date.year;
  value.month = ADate.date.month;
  value.day = ADate.date.day;
  value.hour = ADate.time.hour;
  value.minute = ADate.time.minute;
  value.second = ADate.time.second;
  // The fraction divided by 10 becomes milliseconds; 1230 gives 123.
  value.millisecond = ADate.time.fraction / 10;
  return rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss", value);
}

}  // namespace qxb
