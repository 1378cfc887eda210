// The base of the services that keep one kind of record: list with query-key filters, paging and
// a total count, get by key, append of one record or of an array, update and delete.
#ifndef QXB_FRAMEWORK_DATA_SERVICES_SERVICES_BASE_CADASTRO_H
#define QXB_FRAMEWORK_DATA_SERVICES_SERVICES_BASE_CADASTRO_H

#include <functional>
#include <optional>
#include <string>

#include "framework/data/services/Services.Base.h"

namespace qxb {

// Descendants give the three queries their SQL, fields, origins and key flags in their
// constructor: qryCadastro (the record every write goes to; its key is its first field with
// pfInKey), qryRecordCount (one column "COUNT", the row count of the search as a 64-bit
// integer), qryPesquisa (what lists answer). Writes answer a response: empty means stored.
// One request thread, like every service.
class TServiceBaseCadastro : public TServiceBase {
 public:
  using Callback = std::function<void()>;

  // Deletes the current record of qryCadastro after ValidateDelete, in a transaction of its own.
  virtual ResponsePtr Delete();
  // Merges the object into the current record of qryCadastro (positioned by GetById), applies.
  virtual ResponsePtr Update(std::optional<web::Json> AJSON);
  // Appends one record and applies it. Loader errors raise.
  virtual ResponsePtr Append(std::optional<web::Json> AJSON, const Callback& ACallback = nullptr);
  // Appends every element in one transaction (started here unless one is active) and applies
  // them together after the last; the first element refused by validation stops the loop and
  // its messages are the answer, with nothing stored. An element that is not an object raises
  // EInvalidCast; the transaction this call started is ended either way.
  virtual ResponsePtr AppendArray(web::Json AJSON, const Callback& ACallback = nullptr);
  // Applies the query keys of `AParams` to qryPesquisa (filters, stored filters, ordering,
  // paging) and to qryRecordCount (filters and stored filters only); opens qryPesquisa when
  // asked. The builder's conversion errors raise.
  virtual db::Query& ListAll(TQueryParams& AParams, bool AOpen);
  // qryCadastro (and its details) restricted to the key value; opened when asked. "Not found" is
  // an open query without a current row.
  virtual db::Query& GetById(const std::string& AValue, bool AOpen);

  // The rows the list's filters select, paging ignored; 0 without querying when
  // IgnorarRecordCount.
  int GetRecordCount();
  // The background export: the list of the context's query keys as {"data": rows, "records":
  // count} written to Path(), then EndProcess; a failure goes to EndProcess as its message and
  // no further. It runs in a place of its own in the database bulkhead (HoldDatabase): a share
  // that stays taken ends it with the bulkhead's message.
  void ListAllProtocoloProcesso();

  // The record and search queries as declared, for callers that describe them (their SQL and
  // fields) without running them. Owned by the service.
  db::Query& RecordQuery() { return qryCadastro; }
  db::Query& SearchQuery() { return qryPesquisa; }

 protected:
  TServiceBaseCadastro();

  void GetQuerysNotInSchemaAdapter(TFDQuerys& AQuerys) override;
  // The before-post handler of qryCadastro: the audit columns by their origin's prefix
  // (DTA_INC_, DTA_ALT_, LOGIN_INC_, LOGIN_ALT_).
  void FillAuditFields(db::Query& AQuery);

  db::Query& qryCadastro;
  db::Query& qryRecordCount;
  db::Query& qryPesquisa;

 private:
  void FilterDetailsByKey(db::Query& ADataSet, const std::string& AKeyName,
                          const std::string& AValue, bool AOpen);
  std::string LoggedUserOrEmpty() const;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_SERVICES_SERVICES_BASE_CADASTRO_H
