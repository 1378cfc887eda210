// A small catalogue service over TIPO_TESTE with its items, with switches that make its hooks
// refuse, fail or count, and an optional change-log store.
#ifndef QXB_TESTS_FRAMEWORK_DATA_SERVICES_TEST_SERVICE_H
#define QXB_TESTS_FRAMEWORK_DATA_SERVICES_TEST_SERVICE_H

#include <string>
#include <vector>

#include "framework/data/services/Services.Base.Cadastro.h"

namespace qxb::testing {

class TServiceTipoTeste : public TServiceBaseCadastro {
 public:
  // `log_store` null: the system's own store.
  explicit TServiceTipoTeste(ILogDataBasePtr log_store = nullptr);

  bool refuse_delete = false;
  bool refuse_after_apply = false;
  bool throw_after_apply = false;
  int after_success_calls = 0;
  // "user:message" of every EndProcess call.
  std::vector<std::string> ended;

  void SetExportPath(const std::string& path) { FPath = path; }
  void EndProcess(const std::string& AUserName, const std::string& AError) override {
    ended.push_back(AUserName + ":" + AError);
  }

  db::Query& Cadastro() { return qryCadastro; }
  db::Query& Pesquisa() { return qryPesquisa; }
  db::Query& RecordCount() { return qryRecordCount; }
  db::Query& Itens() { return qryItens; }
  using TServiceBase::ApplyUpdatesInTransaction;
  using TServiceBase::State;

 protected:
  void ValidateRecord(db::Query& AQuery, ResponsePtr& AResponse) override;
  void ValidateDelete(ResponsePtr& AResponse) override;
  void AfterApplyUpdates(ResponsePtr& AResponse) override;
  void AfterApplySuccess() override { ++after_success_calls; }
  ILogDataBasePtr NewLogDataBase() override;

 private:
  ILogDataBasePtr log_store_;
  db::Query& qryItens;
};

// The same catalogue with its items applied together through a schema adapter.
class TServiceTipoComItens : public TServiceTipoTeste {
 public:
  explicit TServiceTipoComItens(ILogDataBasePtr log_store = nullptr)
      : TServiceTipoTeste(std::move(log_store)), adapter_(DeclareSchemaAdapter()) {}
  db::SchemaAdapter& Adapter() { return adapter_; }

 private:
  db::SchemaAdapter& adapter_;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_FRAMEWORK_DATA_SERVICES_TEST_SERVICE_H
