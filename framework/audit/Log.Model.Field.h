// An extra line of an update record: a named value that is not a column of the changed dataset.
#ifndef QXB_FRAMEWORK_AUDIT_LOG_MODEL_FIELD_H
#define QXB_FRAMEWORK_AUDIT_LOG_MODEL_FIELD_H

#include <string>
#include <utility>

namespace qxb {

// A plain value; copy freely.
class TLogField {
 public:
  TLogField(std::string AName, std::string AValue, std::string ATableName)
      : Name(std::move(AName)), Value(std::move(AValue)), TableName(std::move(ATableName)) {}

  std::string Name;
  std::string Value;
  std::string TableName;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_AUDIT_LOG_MODEL_FIELD_H
