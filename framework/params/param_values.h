// Reading the text values of the query keys as the types of their SQL parameters: decimal
// integers, numbers under the regional decimal separator, and dates and times in the three forms
// the portal sends (25.12.2024, 2024-12-25, 25/12/2024, each optionally followed by a blank and a
// time of day).
//
// Pure functions; thread-safe.
#ifndef QXB_FRAMEWORK_PARAMS_PARAM_VALUES_H
#define QXB_FRAMEWORK_PARAMS_PARAM_VALUES_H

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/db/value.h"

namespace qxb {

// A value that does not read as the asked type; what() names the value and the type, as
// "'abc' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The date order and separator that a value's own first separator selects: a "." third means
// dd.mm.yyyy, else a "-" fifth means yyyy-mm-dd, else dd/mm/yyyy.
struct DateForm {
  char separator;
  bool year_first;
};
DateForm date_form_of(const std::string& value);

// Each throws EConvertError when the whole text is not of the form.
int64_t read_integer(const std::string& value, int64_t min, int64_t max);
// Every "." becomes ",", then the text is read with the regional decimal separator (the comma),
// so 12.5 and 12,5 are twelve and a half; thousands separators are refused.
double read_float(const std::string& value);
db::Date read_date(const std::string& value);
// A date with an optional time ("hh:mm", "hh:mm:ss", "hh:mm:ss.zzz") after one blank, or a time
// alone (on 1899-12-30, the day the date-time count starts from).
db::DateTime read_date_time(const std::string& value);

}  // namespace qxb

#endif  // QXB_FRAMEWORK_PARAMS_PARAM_VALUES_H
