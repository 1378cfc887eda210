#include "api/providers/Providers.Log.h"

#include <memory>

#include "framework/data/DataSet.Factory.h"

namespace qxb {

TLog::TLog(db::Connection& AConnection) : FConnection(AConnection) {}

int TLog::GetUsuarioSistema() {
  const std::unique_ptr<db::Query> query(
      TDataSetFactory::GetInstance(&FConnection)
          ->Open("select CODIGO from USUARIOS where upper(LOGIN) = 'QXB'", false));
  return query->IsEmpty() ? 0 : query->FieldByName("CODIGO").AsInteger();
}

void TLog::SaveLog(TLogAction AAction, const std::string& AMensagem) {
  bool started = false;
  try {
    started = !FConnection.InTransaction();
    if (started) FConnection.StartTransaction();
    const std::unique_ptr<db::Query> insert(
        TDataSetFactory::GetInstance(&FConnection)->NewQuery(false));
    insert->SQL().SetText(
        "insert into QXBLOG (ACTIONID, LOGTEXT, USERID) values (:ACTIONID, :LOGTEXT, :USERID)");
    insert->ParamByName("ACTIONID").SetValue(Ord(AAction));
    insert->ParamByName("LOGTEXT").SetValue(AMensagem);
    insert->ParamByName("USERID").SetValue(GetUsuarioSistema());
    insert->ExecSQL();
    if (started) FConnection.Commit();
  } catch (const std::exception&) {
    // The log must never cost the caller its own work; only what this call started is undone.
    if (started && FConnection.InTransaction()) {
      try {
        FConnection.Rollback();
      } catch (const std::exception&) {
        // A connection that cannot roll back is given up by its owner; nothing more to do here.
      }
    }
  }
}

}  // namespace qxb
