// The kinds of change-log record; a record stores the ordinal.
#ifndef QXB_FRAMEWORK_AUDIT_LOG_TYPES_H
#define QXB_FRAMEWORK_AUDIT_LOG_TYPES_H

namespace qxb {

enum class TActionLog {
  Append = 0,
  Update = 1,
  Delete = 2,
  Executated = 3,
  Login = 4,
  Logout = 5,
  SQL = 6,
  Error = 7,
  Mensagem = 8,
  Null = 9,
  Calculo = 10,
  Relatorio = 11,
};

inline int ord(TActionLog action) { return static_cast<int>(action); }

}  // namespace qxb

#endif  // QXB_FRAMEWORK_AUDIT_LOG_TYPES_H
