// Reading SQL text: raw macros ("!name"), named parameters (":name") outside string literals,
// comments and quoted identifiers, and the page clause of a SELECT.
#ifndef QXB_PLATFORM_DB_SQL_SCAN_H
#define QXB_PLATFORM_DB_SQL_SCAN_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qxb::db::detail {

// Names of the macros in `sql`, first spelling of each, in order of appearance.
std::vector<std::string> find_macros(std::string_view sql);
// `sql` with each macro replaced by `raw_of(name)`.
std::string expand_macros(std::string_view sql,
                          const std::function<std::string(const std::string&)>& raw_of);

struct ParamText {
  std::string sql;                 // parameters replaced by "?"
  std::vector<std::string> names;  // the parameter of each "?", in order
};
ParamText parse_params(std::string_view sql);

// What the scans find in one text: its macros (as find_macros) and its parameters read as it
// stands (as parse_params; the final ones when it has no macros).
struct ScannedSql {
  std::vector<std::string> macros;
  ParamText params;
};
// The scan of `sql`, kept for the process, since services run the same fixed texts on every
// request. Thread-safe. Bounded: the cache starts afresh when full, and a long text is scanned
// but not kept.
std::shared_ptr<const ScannedSql> scanned(const std::string& sql);

// Appends "ROWS first TO last" for a page of a SELECT (or WITH ... SELECT) that has no page or
// lock clause of its own; returns false, leaving `sql` alone, when it cannot.
bool add_rows_clause(std::string& sql, long skip, long max);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_SQL_SCAN_H
