// The apply of a query's cached updates through generated INSERT, UPDATE and DELETE statements,
// and the schema adapter that applies those of several queries in one transaction.
#include <firebird/Interface.h>

#include <algorithm>
#include <map>

#include "platform/db/attachment.h"
#include "platform/db/query.h"
#include "platform/db/query_impl.h"
#include "platform/db/scope.h"
#include "platform/rtl/text.h"

namespace qxb::db {

using detail::Scope;
using Firebird::ITransaction;

namespace {

// The column an origin names: "T.COL" -> "COL"; a quoted name stays as written.
std::string column_of(const std::string& origin) {
  // An origin that starts with a quote comes back whole, dots included.
  if (!origin.empty() && origin[0] == '"') return origin;
  size_t dot = origin.rfind('.');
  return dot == std::string::npos ? origin : origin.substr(dot + 1);
}

// The stored form of a name for the catalogue: unquoted names in upper case.
std::string catalogue_name(const std::string& name) {
  // "\"Mixed\"" gives Mixed and col gives COL. A lone quote character (size 1) is upper-cased as
  // it is.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    return name.substr(1, name.size() - 2);
  return text::upper(name);
}

}  // namespace

// Cached updates -------------------------------------------------------------------------------

std::vector<const Field*> Query::key_fields(ITransaction* tx) {
  std::vector<const Field*> keys;
  // Keys are found in order: the explicit KeyFields list, then the fields flagged pfInKey, then
  // the table's primary key read from the catalogue.
  if (!update_.KeyFields.empty()) {
    size_t start = 0;
    std::string list = update_.KeyFields;
    // Using <= reads the segment after the last ';'. Empty segments are skipped, so "ID;;CODE;"
    // gives ID and CODE.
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
  // The catalogue is read only while the cached list is empty. A table with no primary key leaves
  // the list empty, so the catalogue is read again on each call.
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
  // Keys follow the primary key's segment order. A key column that matches no data field is left
  // out.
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
  // Rows are applied in seq order, not in the order they are stored.
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return impl_->rows[a].seq < impl_->rows[b].seq; });
  std::string table = update_.UpdateTableName.empty() ? table_ : update_.UpdateTableName;
  // Statements are leased once for each distinct SQL text. Rows that build the same text reuse the
  // lease for the rest of this call.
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
          // Null values are left out of the column list. No column left gives DEFAULT VALUES.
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
          // Keys are taken from the values before the edit, so a row whose key was changed still
          // finds its stored row. A row without old values uses its current ones.
          key_values.push_back(row.old.empty() ? row.values[k->index_] : row.old[k->index_]);
        }
        if (row.status == usModified) {
          std::string sets;
          for (const auto& f : fields_) {
            // Only writable columns whose value changed are set. A modified row with no such
            // column is counted as applied without running a statement.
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
        // Key values go after the SET values, matching the order of the ? marks: SET first, then
        // WHERE.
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
      // An UPDATE or DELETE must touch exactly one record. Zero or several records are an error
      // for that row; an INSERT's count is not checked.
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
    // Without a connection, the changes are only marked as applied locally.
    CommitUpdates();
  } else if (UpdatesPending()) {
    Scope scope(*connection_, Scope::Write);
    std::vector<size_t> applied;
    apply_rows(scope.tx(), ApplyPass::All, max_errors, errors, applied);
    if (errors == 0) scope.commit();
    // The applied rows are marked when the commit ran, or when the scope does not own the
    // transaction, even though errors occurred.
    if (errors == 0 || !scope.own()) mark_applied(applied);
    if (Active()) rebuild_view();
  }
  if (AfterApplyUpdates) AfterApplyUpdates(*this, errors);
  return errors;
}

// Schema adapter -------------------------------------------------------------------------------

SchemaAdapter::~SchemaAdapter() {
  // Queries are detached from the adapter so none keeps a pointer to a destroyed adapter.
  for (Query* q : queries_) q->adapter_ = nullptr;
}

void SchemaAdapter::Add(Query& query) {
  // A query belongs to at most one adapter: adding it again changes nothing, and adding it
  // elsewhere moves it.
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
  // depth counts MasterSource hops. With A, B (master A) and C (master B), inserts and updates run
  // A, B, C, and deletes run C, B, A. stable_sort keeps the Add order among queries of equal
  // depth.
  std::vector<std::pair<int, Query*>> by_depth;
  Connection* connection = nullptr;
  for (Query* q : queries_) {
    int depth = 0;
    for (Query* m = q->MasterSource(); m != nullptr; m = m->MasterSource()) ++depth;
    by_depth.emplace_back(depth, q);
    if (q->Active()) q->check_browse();
    q->clear_row_errors();
    // All queries apply in the transaction of the first query that has a connection.
    if (connection == nullptr) connection = q->GetConnection();
  }
  std::stable_sort(by_depth.begin(), by_depth.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  int errors = 0;
  if (connection != nullptr && UpdatesPending()) {
    Scope scope(*connection, Scope::Write);
    std::map<Query*, std::vector<size_t>> applied;
    bool go_on = true;
    // go_on ends both passes once the shared error limit is passed.
    for (auto it = by_depth.begin(); go_on && it != by_depth.end(); ++it)
      go_on = it->second->apply_rows(scope.tx(), Query::ApplyPass::NoDeletes, max_errors, errors,
                                     applied[it->second]);
    for (auto it = by_depth.rbegin(); go_on && it != by_depth.rend(); ++it)
      go_on = it->second->apply_rows(scope.tx(), Query::ApplyPass::OnlyDeletes, max_errors, errors,
                                     applied[it->second]);
    if (errors == 0) scope.commit();
    if (errors == 0 || !scope.own())
      for (auto& [q, rows] : applied) {
        // Each query's indices from both passes are put back in ascending order before marking.
        std::sort(rows.begin(), rows.end());
        q->mark_applied(rows);
      }
    for (Query* q : queries_)
      if (q->Active()) q->rebuild_view();
  }
  // The callback runs even when nothing was pending, with errors 0.
  if (AfterApplyUpdates) AfterApplyUpdates(*this, errors);
  return errors;
}

}  // namespace qxb::db
