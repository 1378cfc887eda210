// The query-key handler: reads the query keys of a list request ("fields", "commands", "sort",
// "limit", "offset", "ignore-pagination" and the switches "x-generate-filter-description" and
// "x-find-data-type") and applies them to one query at a time through its SQL builder. Malformed
// entries are skipped without a message; a column name from a request reaches SQL only when it
// is a column reference (see is_column_reference).
//
// Thread-safety: one handler per service object, used by one request thread.
#ifndef QXB_FRAMEWORK_PARAMS_REQUEST_PARAMS_H
#define QXB_FRAMEWORK_PARAMS_REQUEST_PARAMS_H

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/params/Request.Params.SQL.h"
#include "platform/db/query.h"

namespace qxb {

// The request's query parameters: exact, case-sensitive key to URL-decoded value.
using TQueryParams = std::map<std::string, std::string>;

// Runs between the filters and the ordering of HandlerParams.
using TSortedCallback = std::function<void(TQueryParams&, db::Query&)>;

// True for an identifier, or a table alias and an identifier joined by one "."; an identifier
// begins with an ASCII letter or "_" and holds only ASCII letters, digits, "_" and "$".
bool is_column_reference(const std::string& name);

class IParamsHandler {
 public:
  virtual ~IParamsHandler() = default;

  // The query to work on (not owned; it must outlive its use here).
  virtual IParamsHandler& Query(db::Query& query) = 0;
  // The query parameters (not owned); only the per-query sort writes to them.
  virtual IParamsHandler& QueryParams(TQueryParams& params) = 0;
  // Paging: nothing when "ignore-pagination" is exactly "S"; else at most "limit" rows (default
  // 50, also when it is not an integer) after skipping "offset" rows (default 0).
  virtual IParamsHandler& SetPagination() = 0;
  // Kept for callers that set it; it changes nothing: values are always bound as parameters.
  virtual IParamsHandler& InjectSQL(bool value) = 0;
  // Conditions from the entries column,operator[,value...] of "fields" (or of `param_name`);
  // pairs "ge"/"le" on one column and one value become one "eq".
  virtual IParamsHandler& HandlerParamsFields() = 0;
  virtual IParamsHandler& HandlerParamsFields(const std::string& param_name) = 0;
  // Stored data-dictionary filters from the entries filterId[,operator[,value...]] of "commands"
  // (or of `param_name`); a blank or unknown id is skipped.
  virtual IParamsHandler& HandlerParamsCommands() = 0;
  virtual IParamsHandler& HandlerParamsCommands(const std::string& param_name) = 0;
  // Ordering from the entries column[,asc|,desc] of "sort" (or of `param_name`). With a query
  // name, only the entries written query.column for that query (letter case ignored) are applied
  // and then removed from the key's value; the others stay for a later call.
  virtual IParamsHandler& HandlerParamsSort() = 0;
  virtual IParamsHandler& HandlerParamsSort(const std::string& param_name,
                                            const std::string& query_name) = 0;
  // HandlerParamsSort with "sort" and the name of the current query.
  virtual IParamsHandler& HandlerParamsSortByQueryName() = 0;
  // "fields", "commands", then `before_sorted` when given, then "sort".
  virtual IParamsHandler& HandlerParams() = 0;
  virtual IParamsHandler& HandlerParams(const TSortedCallback& before_sorted) = 0;
  // The builder's description of every filter applied so far.
  virtual std::string GetFilterDescription() = 0;
  // Opens the current query and returns it; the data layer's errors pass through.
  virtual db::Query& Open() = 0;
};

class TParamsHandler : public IParamsHandler {
 public:
  // `dictionary` makes the data dictionary that "commands" and the filter descriptions read,
  // the first time one is needed; without it those throw "Data dictionary is not available".
  static std::shared_ptr<IParamsHandler> New(FilterDictionaryMaker dictionary = nullptr);
  explicit TParamsHandler(FilterDictionaryMaker dictionary = nullptr);

  IParamsHandler& Query(db::Query& query) override;
  IParamsHandler& QueryParams(TQueryParams& params) override;
  IParamsHandler& SetPagination() override;
  IParamsHandler& InjectSQL(bool value) override;
  IParamsHandler& HandlerParamsFields() override;
  IParamsHandler& HandlerParamsFields(const std::string& param_name) override;
  IParamsHandler& HandlerParamsCommands() override;
  IParamsHandler& HandlerParamsCommands(const std::string& param_name) override;
  IParamsHandler& HandlerParamsSort() override;
  IParamsHandler& HandlerParamsSort(const std::string& param_name,
                                    const std::string& query_name) override;
  IParamsHandler& HandlerParamsSortByQueryName() override;
  IParamsHandler& HandlerParams() override;
  IParamsHandler& HandlerParams(const TSortedCallback& before_sorted) override;
  std::string GetFilterDescription() override;
  db::Query& Open() override;

 private:
  const std::string* value_of(const std::string& key) const;
  bool take_switches(const std::string& key);
  db::Query& query();
  void apply_sort_entry(const std::string& entry);

  db::Query* FQuery = nullptr;
  TSQLHandler FSQLHandler;
  TQueryParams* FQueryParams = nullptr;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_PARAMS_REQUEST_PARAMS_H
