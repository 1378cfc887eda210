// Running a query's statements: fetching, plain and array executions, and the apply of cached
// updates through generated INSERT, UPDATE and DELETE statements.
#include <firebird/Interface.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/db/attachment.h"
#include "platform/db/query.h"
#include "platform/db/query_impl.h"
#include "platform/db/sql_scan.h"
#include "platform/rtl/text.h"

namespace qxb::db {

using detail::Attachment;
using detail::Statement;
using Firebird::ITransaction;
using text::iequals;

namespace {

// Runs `f` once more when the pool's attachment turned out dead (it may have died while idle)
// outside an explicit transaction, or when a kept statement no longer matched the metadata: the
// second run takes a fresh attachment or a freshly prepared statement.
template <typename F>
auto with_retry(Connection& c, F f) {
  bool fresh_statement = false, fresh_attachment = false;
  for (;;) {
    try {
      return f();
    } catch (const detail::StaleStatement& e) {
      if (fresh_statement) throw DbError(e);
      fresh_statement = true;
    } catch (const DbError& e) {
      if (fresh_attachment || !is_lost_link(e.code()) || c.InTransaction()) throw;
      fresh_attachment = true;
    }
  }
}

// The transaction of one call: the connection's explicit one; for a read outside it the
// attachment's kept read transaction; otherwise a short one owned here.
class Scope {
 public:
  enum Kind { Write, Read };
  Scope(Connection& c, Kind kind) : att_(c.attachment()) {
    if (att_.in_transaction()) {
      tx_ = att_.transaction();
    } else if (kind == Read) {
      tx_ = att_.read_transaction();
    } else {
      own_ = true;
      tx_ = att_.start_short(false);
    }
  }
  ~Scope() {
    if (own_ && tx_ != nullptr) att_.rollback(tx_);
  }
  void commit() {
    if (!own_) return;
    ITransaction* tx = tx_;
    tx_ = nullptr;
    att_.commit(tx);
  }
  bool own() const { return own_; }
  ITransaction* tx() const { return tx_; }
  Attachment& att() { return att_; }

 private:
  Attachment& att_;
  ITransaction* tx_ = nullptr;
  bool own_ = false;
};

bool plain_identifier(const std::string& name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) return false;
  return true;
}

std::string quote_if_needed(const std::string& name) {
  if (plain_identifier(name)) return name;
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The column an origin names: "T.COL" -> "COL"; a quoted name stays as written.
std::string column_of(const std::string& origin) {
  if (!origin.empty() && origin[0] == '"') return origin;
  size_t dot = origin.rfind('.');
  return dot == std::string::npos ? origin : origin.substr(dot + 1);
}

// The stored form of a name for the catalogue: unquoted names in upper case.
std::string catalogue_name(const std::string& name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    return name.substr(1, name.size() - 2);
  return text::upper(name);
}

// A SELECT runs in the kept read transaction; anything else may write.
bool reads_only(const std::string& sql) {
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string::npos) return false;
  std::string_view rest = std::string_view(sql).substr(i);
  return iequals(rest.substr(0, 6), "SELECT") || iequals(rest.substr(0, 4), "WITH");
}

}  // namespace

void Query::run_select(const std::vector<std::pair<std::string, Value>>* link, bool execute) {
  // A detail query adds its rows to those of other master rows; a second run (after a lost link)
  // starts again from where this call began, not after the rows of the failed one.
  const size_t first_row = impl_->rows.size();
  with_retry(*connection_, [&] {
    impl_->rows.erase(impl_->rows.begin() + static_cast<std::ptrdiff_t>(first_row),
                      impl_->rows.end());
    std::string sql = expanded_;
    long skip = std::max(0, fetch_.RecsSkip);
    long max = fetch_.RecsMax;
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
        for (int n = 1; FindField(name) != nullptr; ++n)
          name = cols[i].alias + "_" + std::to_string(n);
        int size = cols[i].scale < 0 ? -cols[i].scale : detail::char_length(cols[i]);
        Field& f = add_field(name, detail::field_type_of(cols[i]), size);
        f.origin_ = cols[i].field.empty() ? "" : quote_if_needed(cols[i].field);
        f.column_ = static_cast<int>(i);
        f.column_bits_ = detail::integer_bits(cols[i]);
      }
    } else if (declared_) {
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
    if (!execute) return;
    std::vector<std::string> names;
    for (size_t slot = 0; slot < param_slots_.size(); ++slot) {
      const Param& p = params_[param_slots_[slot]];
      names.push_back(p.name_);
      const Value* value = nullptr;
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
    long skipped = paged_by_engine ? skip : 0;
    long taken = 0;
    auto take = [&] {
      if (skipped < skip) {
        ++skipped;
        return;
      }
      Row row;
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
    if (stmt->is_select()) {
      while ((max < 0 || taken < max) && stmt->fetch(run.tx(), columns)) take();
    } else if (!cols.empty()) {
      stmt->singleton_row(run.tx(), columns);
      take();
    }
    run.commit();
  });
}

int64_t Query::ExecSQL() {
  if (connection_ == nullptr) throw DbError("Connection is not defined");
  prepare_text();
  if (array_size_ > 0) return Execute();
  rows_affected_ = with_retry(*connection_, [&] { return run_statement(0, 1); });
  return rows_affected_;
}

int64_t Query::Execute(size_t times, size_t offset) {
  if (connection_ == nullptr) throw DbError("Connection is not defined");
  prepare_text();
  size_t total = std::max<size_t>(array_size_, 1);
  if (times == 0) times = total > offset ? total - offset : 0;
  if (offset + times > total)
    throw DbError("Array execution past the " + std::to_string(total) + " rows of the parameters");
  rows_affected_ = with_retry(*connection_, [&] { return run_statement(offset, times); });
  return rows_affected_;
}

// One prepared statement run for rows [first_row, first_row + rows) of the parameters, in one
// transaction.
int64_t Query::run_statement(size_t first_row, size_t rows) {
  Scope scope(*connection_, Scope::Write);
  detail::StatementLease stmt = scope.att().lease(expanded_, scope.tx());
  std::vector<std::string> names;
  for (size_t slot : param_slots_) names.push_back(params_[slot].name_);
  stmt->set_names(names);
  int64_t affected = 0;
  for (size_t r = first_row; r < first_row + rows; ++r) {
    for (size_t slot = 0; slot < param_slots_.size(); ++slot) {
      const Param& p = params_[param_slots_[slot]];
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

// Run as written and never kept: these are mostly DDL and PSQL blocks run once.
int64_t Connection::ExecSQL(const std::string& sql) {
  return with_retry(*this, [&] {
    Scope scope(*this, Scope::Write);
    Statement stmt(scope.att(), scope.tx(), sql);
    int64_t n = stmt.execute(scope.tx());
    scope.commit();
    return n;
  });
}

// Cached updates -------------------------------------------------------------------------------

std::vector<const Field*> Query::key_fields(ITransaction* tx) {
  std::vector<const Field*> keys;
  if (!update_.KeyFields.empty()) {
    size_t start = 0;
    std::string list = update_.KeyFields;
    while (start <= list.size()) {
      size_t end = std::min(list.find(';', start), list.size());
      std::string name = list.substr(start, end - start);
      if (!name.empty()) keys.push_back(&FieldByName(name));
      start = end + 1;
    }
    return keys;
  }
  for (const auto& f : fields_)
    if (f->provider_flags_ & pfInKey) keys.push_back(f);
  if (!keys.empty()) return keys;
  if (impl_->primary_key.empty()) {
    detail::StatementLease stmt = connection_->attachment().lease(
        "SELECT TRIM(s.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS c JOIN "
        "RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = c.RDB$INDEX_NAME WHERE "
        "c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND c.RDB$RELATION_NAME = ? ORDER BY "
        "s.RDB$FIELD_POSITION",
        tx);
    stmt->bind(0,
               catalogue_name(update_.UpdateTableName.empty() ? table_ : update_.UpdateTableName));
    stmt->execute(tx);
    std::vector<Value> row;
    while (stmt->fetch(tx, row)) impl_->primary_key.push_back(row[0].as_string());
  }
  for (const auto& column : impl_->primary_key)
    for (const auto& f : fields_)
      if (f->kind_ == fkData && catalogue_name(column_of(f->origin_)) == column) keys.push_back(f);
  return keys;
}

bool Query::apply_rows(ITransaction* tx, ApplyPass pass, int max_errors, int& errors,
                       std::vector<size_t>& applied) {
  std::vector<size_t> order;
  for (size_t i = 0; i < impl_->rows.size(); ++i) {
    UpdateStatus s = impl_->rows[i].status;
    if (s == usUnmodified) continue;
    if ((pass == ApplyPass::NoDeletes && s == usDeleted) ||
        (pass == ApplyPass::OnlyDeletes && s != usDeleted))
      continue;
    order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return impl_->rows[a].seq < impl_->rows[b].seq; });
  std::string table = update_.UpdateTableName.empty() ? table_ : update_.UpdateTableName;
  std::map<std::string, detail::StatementLease> prepared;
  for (size_t i : order) {
    Row& row = impl_->rows[i];
    try {
      if (table.empty()) throw DbError("No update table for dataset " + name_);
      std::string sql;
      std::vector<Value> values;
      std::vector<std::string> names;
      auto writable = [](const Field& f) {
        return f.kind_ == fkData && (f.provider_flags_ & pfInUpdate) && !f.read_only_ &&
               !f.origin_.empty();
      };
      if (row.status == usInserted) {
        std::string cols, marks;
        for (const auto& f : fields_) {
          if (!writable(*f) || row.values[f->index_].is_null()) continue;
          cols += (cols.empty() ? "" : ", ") + column_of(f->origin_);
          marks += marks.empty() ? "?" : ", ?";
          values.push_back(row.values[f->index_]);
          names.push_back(f->name_);
        }
        sql = cols.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                           : "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
      } else {
        std::vector<const Field*> keys = key_fields(tx);
        if (keys.empty()) throw DbError("No key fields to find the row in table " + table);
        std::string where;
        std::vector<Value> key_values;
        for (const Field* k : keys) {
          where += (where.empty() ? "" : " AND ") + column_of(k->origin_) + " = ?";
          key_values.push_back(row.old.empty() ? row.values[k->index_] : row.old[k->index_]);
        }
        if (row.status == usModified) {
          std::string sets;
          for (const auto& f : fields_) {
            if (!writable(*f) || row.values[f->index_] == row.old[f->index_]) continue;
            sets += (sets.empty() ? "" : ", ") + column_of(f->origin_) + " = ?";
            values.push_back(row.values[f->index_]);
            names.push_back(f->name_);
          }
          if (sets.empty()) {
            applied.push_back(i);
            continue;
          }
          sql = "UPDATE " + table + " SET " + sets + " WHERE " + where;
        } else {
          sql = "DELETE FROM " + table + " WHERE " + where;
        }
        for (size_t k = 0; k < keys.size(); ++k) {
          values.push_back(key_values[k]);
          names.push_back(keys[k]->name_);
        }
      }
      auto found = prepared.find(sql);
      if (found == prepared.end())
        found = prepared.emplace(sql, connection_->attachment().lease(sql, tx)).first;
      detail::StatementLease& stmt = found->second;
      for (size_t k = 0; k < values.size(); ++k) stmt->bind(k, values[k]);
      stmt->set_names(names);
      int64_t n = stmt->execute(tx);
      if (row.status != usInserted && n != 1)
        throw DbError("Update command updated [" + std::to_string(n) + "] instead of [1] record");
      applied.push_back(i);
    } catch (const DbError& e) {
      row.has_error = true;
      row.error = {e.code(), e.what(), e.codes()};
      ++errors;
      if (max_errors >= 0 && errors > max_errors) return false;
    }
  }
  return true;
}

int Query::ApplyUpdates(int max_errors) {
  if (Active()) check_browse();
  clear_row_errors();
  int errors = 0;
  if (connection_ == nullptr) {
    CommitUpdates();
  } else if (UpdatesPending()) {
    Scope scope(*connection_, Scope::Write);
    std::vector<size_t> applied;
    apply_rows(scope.tx(), ApplyPass::All, max_errors, errors, applied);
    if (errors == 0) scope.commit();
    if (errors == 0 || !scope.own()) mark_applied(applied);
    if (Active()) rebuild_view();
  }
  if (AfterApplyUpdates) AfterApplyUpdates(*this, errors);
  return errors;
}

// Schema adapter -------------------------------------------------------------------------------

SchemaAdapter::~SchemaAdapter() {
  for (Query* q : queries_) q->adapter_ = nullptr;
}

void SchemaAdapter::Add(Query& query) {
  if (query.adapter_ == this) return;
  if (query.adapter_ != nullptr) query.adapter_->Remove(query);
  query.adapter_ = this;
  queries_.push_back(&query);
}

void SchemaAdapter::Remove(Query& query) {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), &query), queries_.end());
  if (query.adapter_ == this) query.adapter_ = nullptr;
}

bool SchemaAdapter::UpdatesPending() const {
  for (Query* q : queries_)
    if (q->UpdatesPending()) return true;
  return false;
}

void SchemaAdapter::CancelUpdates() {
  for (Query* q : queries_) q->CancelUpdates();
}

void SchemaAdapter::CommitUpdates() {
  for (Query* q : queries_) q->CommitUpdates();
}

int SchemaAdapter::ApplyUpdates(int max_errors) {
  std::vector<std::pair<int, Query*>> by_depth;
  Connection* connection = nullptr;
  for (Query* q : queries_) {
    int depth = 0;
    for (Query* m = q->MasterSource(); m != nullptr; m = m->MasterSource()) ++depth;
    by_depth.emplace_back(depth, q);
    if (q->Active()) q->check_browse();
    q->clear_row_errors();
    if (connection == nullptr) connection = q->GetConnection();
  }
  std::stable_sort(by_depth.begin(), by_depth.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  int errors = 0;
  if (connection != nullptr && UpdatesPending()) {
    Scope scope(*connection, Scope::Write);
    std::map<Query*, std::vector<size_t>> applied;
    bool go_on = true;
    for (auto it = by_depth.begin(); go_on && it != by_depth.end(); ++it)
      go_on = it->second->apply_rows(scope.tx(), Query::ApplyPass::NoDeletes, max_errors, errors,
                                     applied[it->second]);
    for (auto it = by_depth.rbegin(); go_on && it != by_depth.rend(); ++it)
      go_on = it->second->apply_rows(scope.tx(), Query::ApplyPass::OnlyDeletes, max_errors, errors,
                                     applied[it->second]);
    if (errors == 0) scope.commit();
    if (errors == 0 || !scope.own())
      for (auto& [q, rows] : applied) {
        std::sort(rows.begin(), rows.end());
        q->mark_applied(rows);
      }
    for (Query* q : queries_)
      if (q->Active()) q->rebuild_view();
  }
  if (AfterApplyUpdates) AfterApplyUpdates(*this, errors);
  return errors;
}

}  // namespace qxb::db
