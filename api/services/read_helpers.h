// Small routines shared by the services: declaring a query's fields from a table,
// required query keys, the date forms the portal sends, and running one statement on a query of
// the service's query factory.
//
// Pure functions except run_query, which uses the connection it is given; thread-safe for
// objects the calling thread owns.
#ifndef QXB_API_SERVICES_READ_HELPERS_H
#define QXB_API_SERVICES_READ_HELPERS_H

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/db/query.h"
#include "platform/web/http.h"

namespace qxb::services {

struct FieldSpec {
  const char* name;
  db::FieldType type;
  int size = 0;  // characters of text fields; 0: the default width
};

// Declares the fields on the closed query, in order.
void declare_fields(db::Query& query, std::initializer_list<FieldSpec> fields);

// A field of a record query that writes its table: its name is also its origin, the column of
// the update table.
struct RecordFieldSpec {
  const char* name;
  db::FieldType type;
  int size = 0;
  bool visible = true;  // a hidden field is neither read from a body nor written to an answer
};

// Declares the fields on the closed query, in order, each with its name as origin; the first is
// the record's key. With `all_visible` the hidden ones are visible too (a list query of the same
// columns).
void declare_record_fields(db::Query& query, std::initializer_list<RecordFieldSpec> fields,
                           bool all_visible = false);

// The value of `key` (exact, case-sensitive); throws std::out_of_range "Item not found" when the
// dictionary lacks it.
const std::string& required_key(const std::map<std::string, std::string>& params,
                                const std::string& key);

// A date written day/month/year with "/" or "." ("25/12/2024", "25.12.2024"); throws
// std::invalid_argument "'<value>' is not a valid date" (the value after "." became "/").
db::Date parse_portal_date(const std::string& value);
// A date written year-month-day ("2024-12-25"); throws "'<value>' is not a valid date".
db::Date parse_iso_date(const std::string& value);

// A fresh query on `connection` with `sql`, its parameters set by `bind`, opened and handed to
// `read`; the query is freed afterwards, also when a step throws.
void run_query(db::Connection& connection, const std::string& sql,
               const std::function<void(db::Query&)>& bind,
               const std::function<void(db::Query&)>& read);
// The rows of `sql` as a JSON array of objects (lower-case keys), through run_query.
web::Json query_rows(db::Connection& connection, const std::string& sql,
                     const std::function<void(db::Query&)>& bind);

}  // namespace qxb::services

#endif  // QXB_API_SERVICES_READ_HELPERS_H
