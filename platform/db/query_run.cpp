// Running a query's statements: fetching, and plain and array executions, each in the transaction
// of its call (scope.h) and run again as the retry rule says (retry.h).
#include <firebird/Interface.h>

#include <algorithm>
#include <optional>

#include "platform/db/attachment.h"
#include "platform/db/query.h"
#include "platform/db/query_impl.h"
#include "platform/db/retry.h"
#include "platform/db/scope.h"
#include "platform/db/sql_scan.h"
#include "platform/rtl/text.h"

namespace qxb::db {

using detail::Scope;
using detail::with_retry;
using text::iequals;

namespace {

// True only for a name that starts with an upper-case letter A to Z and holds nothing but
// upper-case letters, digits, '_' and '$', so a name with any lower-case letter, such as Orders,
// is not plain.
bool plain_identifier(const std::string& name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) return false;
  return true;
}

// A plain name comes back as it is; any other name is wrapped in double quotes with each inner
// quote doubled, so a relation named my"tab becomes "my""tab".
std::string quote_if_needed(const std::string& name) {
  if (plain_identifier(name)) return name;
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A SELECT runs in the kept read transaction; anything else may write.
bool reads_only(const std::string& sql) {
  // Leading whitespace and opening parentheses are skipped so that "(SELECT ...)" counts as a
  // read; text made only of those characters counts as a write.
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string::npos) return false;
  std::string_view rest = std::string_view(sql).substr(i);
  return iequals(rest.substr(0, 6), "SELECT") || iequals(rest.substr(0, 4), "WITH");
}

}  // namespace

// Prepares expanded_ and maps its output columns to fields; only with `execute` does it bind
// parameters, fetch rows and commit. Values in `link` take the place of the query's own parameters
// of the same name.
void Query::run_select(const std::vector<std::pair<std::string, Value>>* link, bool execute) {
  auto in_transaction = [this] { return connection_->InTransaction(); };
  // A detail query adds its rows to those of other master rows; a second run (after a lost link)
  // starts again from where this call began, not after the rows of the failed one.
  const size_t first_row = impl_->rows.size();
  with_retry(
      [&] {
        // Each attempt drops what an earlier failed attempt appended, so a retry never duplicates
        // rows; on the first attempt nothing is erased.
        impl_->rows.erase(impl_->rows.begin() + static_cast<std::ptrdiff_t>(first_row),
                          impl_->rows.end());
        std::string sql = expanded_;
        // A negative RecsSkip counts as 0, and a negative RecsMax means no limit.
        long skip = std::max(0, fetch_.RecsSkip);
        long max = fetch_.RecsMax;
        // The engine pages only when there is something to page and add_rows_clause took the text;
        // otherwise take() skips rows itself and the fetch loop limits them.
        bool paged_by_engine = (skip > 0 || max >= 0) && detail::add_rows_clause(sql, skip, max);
        bool read = reads_only(sql);
        Scope scope(*connection_, read ? Scope::Read : Scope::Write);
        detail::StatementLease stmt = scope.att().lease(sql, scope.tx());
        // Blob parameters are written as blobs of the transaction, which would pile up in the kept
        // one until it ends: such a read gets a short transaction.
        std::optional<Scope> short_scope;
        if (read && !scope.own() && !scope.att().in_transaction() && stmt->has_blob_inputs())
          short_scope.emplace(*connection_, Scope::Write);
        Scope& run = short_scope ? *short_scope : scope;
        const auto& cols = stmt->outputs();
        // A declared query keeps its table_; otherwise table_ becomes the quoted relation of the
        // first output column that has one, or stays empty.
        if (table_.empty() || !declared_) {
          table_.clear();
          for (const auto& c : cols)
            if (!c.relation.empty()) {
              table_ = quote_if_needed(c.relation);
              break;
            }
        }
        if (!declared_ && fields_.empty()) {
          for (size_t i = 0; i < cols.size(); ++i) {
            std::string name = cols[i].alias;
            // Duplicate aliases get numbered suffixes: with ID already taken, the next one becomes
            // ID_1, and the one after that ID_2.
            for (int n = 1; FindField(name) != nullptr; ++n)
              name = cols[i].alias + "_" + std::to_string(n);
            // A negative scale gives the decimal digits as the size, so scale -2 gives size 2; any
            // other column takes its character length.
            int size = cols[i].scale < 0 ? -cols[i].scale : detail::char_length(cols[i]);
            Field& f = add_field(name, detail::field_type_of(cols[i]), size);
            f.origin_ = cols[i].field.empty() ? "" : quote_if_needed(cols[i].field);
            f.column_ = static_cast<int>(i);
            f.column_bits_ = detail::integer_bits(cols[i]);
          }
        } else if (declared_) {
          // Each lookup starts after the last column matched, so declared fields sharing a name
          // map to successive columns. A column of -1 is allowed only for fields whose kind is not
          // fkData.
          size_t next = 0;
          for (auto& f : fields_) {
            f->column_ = stmt->output_named(f->name_, next);
            if (f->column_ >= 0) {
              next = static_cast<size_t>(f->column_) + 1;
              f->column_bits_ = detail::integer_bits(cols[f->column_]);
            }
            if (f->column_ < 0 && f->kind_ == fkData)
              throw DbError("Field '" + f->name_ + "' not found");
          }
        }
        // Without execution nothing is fetched or committed; an owned transaction is rolled back
        // when scope is destroyed.
        if (!execute) return;
        std::vector<std::string> names;
        for (size_t slot = 0; slot < param_slots_.size(); ++slot) {
          const Param& p = params_[param_slots_[slot]];
          names.push_back(p.name_);
          const Value* value = nullptr;
          // Link names match case-insensitively, and when several match, the last one wins.
          if (link != nullptr)
            for (const auto& [name, v] : *link)
              if (iequals(name, p.name_)) value = &v;
          if (value == nullptr && !p.Assigned(0))
            throw DbError("Parameter [" + p.name_ + "] has no value");
          stmt->bind(slot, value != nullptr ? *value : p.GetValue(0));
        }
        stmt->set_names(std::move(names));
        stmt->execute(run.tx());
        std::vector<Value> columns;
        // When the engine paged, skipped starts at skip, so every row is kept; otherwise the first
        // skip rows are fetched and dropped, e.g. with skip 10 the first 10 are discarded.
        long skipped = paged_by_engine ? skip : 0;
        long taken = 0;
        auto take = [&] {
          if (skipped < skip) {
            ++skipped;
            return;
          }
          Row row;
          // A declared row has one slot per field, coerced from its column, and fields without a
          // column keep a default Value; an undeclared row takes the columns in output order.
          if (declared_) {
            row.values.resize(fields_.size());
            for (const auto& f : fields_)
              if (f->column_ >= 0)
                row.values[f->index_] = detail::coerce(columns[f->column_], f->type_, f->size_);
          } else {
            row.values = std::move(columns);
          }
          impl_->rows.push_back(std::move(row));
          ++taken;
        };
        // A select fetches until max rows are taken; a statement that is not a select but has
        // output columns yields exactly one row, and one without outputs yields none.
        if (stmt->is_select()) {
          while ((max < 0 || taken < max) && stmt->fetch(run.tx(), columns)) take();
        } else if (!cols.empty()) {
          stmt->singleton_row(run.tx(), columns);
          take();
        }
        // This acts only when run owns a short transaction; in the kept read transaction or an
        // explicit one it does nothing.
        run.commit();
      },
      in_transaction);
}

// Array parameters go to Execute; otherwise the statement runs once with parameter row 0, and the
// count is also kept in rows_affected_.
int64_t Query::ExecSQL() {
  if (connection_ == nullptr) throw DbError("Connection is not defined");
  prepare_text();
  if (array_size_ > 0) return Execute();
  auto in_transaction = [this] { return connection_->InTransaction(); };
  rows_affected_ = with_retry([&] { return run_statement(0, 1); }, in_transaction);
  return rows_affected_;
}

int64_t Query::Execute(size_t times, size_t offset) {
  if (connection_ == nullptr) throw DbError("Connection is not defined");
  prepare_text();
  size_t total = std::max<size_t>(array_size_, 1);
  // A times of 0 means the rest of the rows from offset, e.g. array_size_ 5 and offset 2 give
  // times 3; an array_size_ of 0 counts as one row.
  if (times == 0) times = total > offset ? total - offset : 0;
  if (offset + times > total)
    throw DbError("Array execution past the " + std::to_string(total) + " rows of the parameters");
  auto in_transaction = [this] { return connection_->InTransaction(); };
  rows_affected_ = with_retry([&] { return run_statement(offset, times); }, in_transaction);
  return rows_affected_;
}

// One prepared statement run for rows [first_row, first_row + rows) of the parameters, in one
// transaction.
int64_t Query::run_statement(size_t first_row, size_t rows) {
  // The whole batch shares one transaction, so a retry runs every row again from first_row, and a
  // failure rolls back the rows already executed when Scope is destroyed. Inside an explicit
  // transaction commit does nothing.
  Scope scope(*connection_, Scope::Write);
  detail::StatementLease stmt = scope.att().lease(expanded_, scope.tx());
  std::vector<std::string> names;
  for (size_t slot : param_slots_) names.push_back(params_[slot].name_);
  stmt->set_names(names);
  int64_t affected = 0;
  for (size_t r = first_row; r < first_row + rows; ++r) {
    for (size_t slot = 0; slot < param_slots_.size(); ++slot) {
      const Param& p = params_[param_slots_[slot]];
      // Each row's values are checked just before that row runs, so an unassigned value fails
      // after earlier rows were executed but before they are committed.
      if (!p.Assigned(r)) {
        std::string where = array_size_ > 0 ? " in row " + std::to_string(r) : "";
        throw DbError("Parameter [" + p.name_ + "] has no value" + where);
      }
      stmt->bind(slot, p.GetValue(r));
    }
    affected += stmt->execute(scope.tx());
  }
  scope.commit();
  return affected;
}

}  // namespace qxb::db
