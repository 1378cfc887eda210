// Row storage of a query, shared by its navigation (query.cpp) and its apply (apply.cpp).
#ifndef QXB_PLATFORM_DB_QUERY_IMPL_H
#define QXB_PLATFORM_DB_QUERY_IMPL_H

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/db/query.h"

namespace qxb::db {

struct Query::Row {
  std::vector<Value> values;
  std::vector<Value> old;  // before the pending change; empty while unmodified
  UpdateStatus status = usUnmodified;
  bool has_error = false;
  RowError error;
  uint64_t seq = 0;  // order of the last change
  std::string link;  // a detail: the key of the master row it belongs to
};

struct Query::Impl {
  std::vector<Row> rows;                 // every row held (a detail: of every master row fetched)
  std::optional<Row> edit;               // the insert or edit buffer
  size_t edit_index = 0;                 // the row being edited
  std::set<std::string> loaded;          // a detail: keys of the master rows already fetched
  std::vector<std::string> primary_key;  // looked up once when no key field is declared
  uint64_t next_seq = 1;
};

namespace detail {
// Converts `v` to the kind a field of `type` holds; throws DbError as Value's conversions do.
Value coerce(Value v, FieldType type, int size);
}  // namespace detail

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_QUERY_IMPL_H
