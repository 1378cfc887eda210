/*
 * Sets up the catalogue test service's queries and hooks. The constructor gives the main query its
 * SQL, update table and fields, ties the items query to it through CODIGO, and fills the count and
 * search queries. Each overridden hook first runs the base class's version, then adds the error or
 * exception that the public switches ask for. A test flips those switches before calling the
 * service.
 */
#include "test_service.h"

#include <stdexcept>

namespace qxb::testing {

TServiceTipoTeste::TServiceTipoTeste(ILogDataBasePtr log_store)
    : log_store_(std::move(log_store)), qryItens(DeclareQuery("qryItens")) {
  qryCadastro.SQL().SetText(
      "select CODIGO, DESCRICAO, VALOR, DTA_INC_TIP, DTA_ALT_TIP, LOGIN_INC_TIP, LOGIN_ALT_TIP "
      "from TIPO_TESTE");
  qryCadastro.Update().UpdateTableName = "tipo_teste";
  qryCadastro.AddField("CODIGO", db::ftInteger)
      .SetOrigin("CODIGO")
      .SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey);
  qryCadastro.AddField("DESCRICAO", db::ftString, 60).SetOrigin("DESCRICAO");
  qryCadastro.AddField("VALOR", db::ftFMTBcd, 2).SetOrigin("VALOR");
  qryCadastro.AddField("DTA_INC_TIP", db::ftTimeStamp).SetOrigin("DTA_INC_TIP");
  qryCadastro.AddField("DTA_ALT_TIP", db::ftTimeStamp).SetOrigin("DTA_ALT_TIP");
  qryCadastro.AddField("LOGIN_INC_TIP", db::ftString, 60).SetOrigin("LOGIN_INC_TIP");
  qryCadastro.AddField("LOGIN_ALT_TIP", db::ftString, 60).SetOrigin("LOGIN_ALT_TIP");

  qryItens.SQL().SetText("select ID, CODIGO, NOME from ITEM_TESTE where 1 = 1 !filters");
  qryItens.SetMasterSource(&qryCadastro, "CODIGO");

  qryRecordCount.SQL().SetText("select cast(count(*) as bigint) as \"COUNT\" from TIPO_TESTE T");
  qryPesquisa.SQL().SetText("select T.CODIGO, T.DESCRICAO, T.VALOR from TIPO_TESTE T");
}

void TServiceTipoTeste::ValidateRecord(db::Query& AQuery, ResponsePtr& AResponse) {
  TServiceBaseCadastro::ValidateRecord(AQuery, AResponse);
  // Only the exact text "recusar" is refused. The base checks run first, so their errors come
  // before this one.
  if (AQuery.FieldByName("DESCRICAO").AsString() == "recusar") {
    AResponse->AddError("Descrição recusada", "DESCRICAO");
  }
}

void TServiceTipoTeste::ValidateDelete(ResponsePtr& AResponse) {
  TServiceBaseCadastro::ValidateDelete(AResponse);
  if (refuse_delete) AResponse->AddError("Exclusão não permitida");
}

void TServiceTipoTeste::AfterApplyUpdates(ResponsePtr& AResponse) {
  TServiceBaseCadastro::AfterApplyUpdates(AResponse);
  if (refuse_after_apply) AResponse->AddError("E-mail recusado");
  // The error is added before the throw, so with both switches set the response holds the error
  // and the exception still escapes to the caller.
  if (throw_after_apply) throw std::runtime_error("falha no envio");
}

ILogDataBasePtr TServiceTipoTeste::NewLogDataBase() {
  // A null store given to the constructor falls back to the base class's own store.
  return log_store_ ? log_store_ : TServiceBaseCadastro::NewLogDataBase();
}

}  // namespace qxb::testing
