// One change-log record: its header values and its JSON.
#ifndef QXB_FRAMEWORK_AUDIT_LOG_MODEL_H
#define QXB_FRAMEWORK_AUDIT_LOG_MODEL_H

#include <string>

#include "framework/audit/Log.Types.h"
#include "platform/db/value.h"
#include "platform/web/http.h"

namespace qxb {

// A plain value owned by the log factory that queues it. A new record has the action Null, id,
// table and date zero, empty texts and an empty JSON object.
class TLog {
 public:
  TActionLog Acao = TActionLog::Null;
  db::Time Hora;
  int Tabela = 0;  // the table's id in the data dictionary
  int Id = 0;
  web::Json Log = web::Json::object();
  std::string Usuario;
  db::Date Data;
  std::string NomeTabela;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_AUDIT_LOG_MODEL_H
