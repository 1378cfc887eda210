/*
 * Implements the shared service helpers: field declaration, key lookup, the two date parsers, and
 * run_query, on which query_rows builds. The parsers check the shape by splitting and digit tests,
 * then the calendar through db::parse_date.
 */
#include "api/services/read_helpers.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "framework/data/DataSet.Factory.h"
#include "framework/utils/text_utils.h"
#include "platform/serialize/dataset_json.h"

namespace qxb::services {

namespace {

[[noreturn]] void not_a_date(const std::string& value) {
  throw std::invalid_argument("'" + value + "' is not a valid date");
}

// Length is checked first, so an empty part fails unless min_len is 0.
bool digits_only(const std::string& text, size_t min_len, size_t max_len) {
  if (text.size() < min_len || text.size() > max_len) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using text::split;

// Checks the calendar through the data layer's own parser.
db::Date checked_date(int year, int month, int day, const std::string& value) {
  // Callers pass a four-digit year and a one- or two-digit month and day, so the text fits the 16
  // bytes. Worked: (2024, 2, 30) gives "2024-02-30"; a false return from the parser raises with
  // the caller's original text.
  char iso[16];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
  db::Date date;
  if (!db::parse_date(iso, date)) not_a_date(value);
  return date;
}

}  // namespace

void declare_fields(db::Query& query, std::initializer_list<FieldSpec> fields) {
  for (const FieldSpec& field : fields) query.AddField(field.name, field.type, field.size);
}

void declare_record_fields(db::Query& query, std::initializer_list<RecordFieldSpec> fields,
                           bool all_visible) {
  bool first = true;
  for (const RecordFieldSpec& field : fields) {
    db::Field& added = query.AddField(field.name, field.type, field.size)
                           .SetOrigin(field.name)
                           .SetVisible(field.visible || all_visible);
    // Only the first spec gets the key flags, so the order of the list decides the record's key.
    if (first) added.SetProviderFlags(db::pfInUpdate | db::pfInWhere | db::pfInKey);
    first = false;
  }
}

const std::string& required_key(const std::map<std::string, std::string>& params,
                                const std::string& key) {
  const auto found = params.find(key);
  if (found == params.end()) throw std::out_of_range("Item not found");
  return found->second;
}

db::Date parse_portal_date(const std::string& value) {
  std::string text = value;
  // Dots become slashes before splitting, so "5.3.2024" and "5/3/2024" both split into "5", "3",
  // "2024" and give checked_date(2024, 3, 5).
  std::replace(text.begin(), text.end(), '.', '/');
  const std::vector<std::string> parts = split(text, '/');
  if (parts.size() != 3 || !digits_only(parts[0], 1, 2) || !digits_only(parts[1], 1, 2) ||
      !digits_only(parts[2], 4, 4)) {
    not_a_date(text);
  }
  return checked_date(std::stoi(parts[2]), std::stoi(parts[1]), std::stoi(parts[0]), text);
}

db::Date parse_iso_date(const std::string& value) {
  // No separator is converted here; "2024/12/25" gives one part and fails.
  const std::vector<std::string> parts = split(value, '-');
  if (parts.size() != 3 || !digits_only(parts[0], 4, 4) || !digits_only(parts[1], 1, 2) ||
      !digits_only(parts[2], 1, 2)) {
    not_a_date(value);
  }
  return checked_date(std::stoi(parts[0]), std::stoi(parts[1]), std::stoi(parts[2]), value);
}

void run_query(db::Connection& connection, const std::string& sql,
               const std::function<void(db::Query&)>& bind,
               const std::function<void(db::Query&)>& read) {
  const auto factory = TDataSetFactory::GetInstance(&connection);
  db::Query& query = *factory->NewQuery(true);
  query.SQL().SetText(sql);
  // bind may be empty, leaving the statement's parameters unset.
  if (bind) bind(query);
  query.Open();
  read(query);
}

web::Json query_rows(db::Connection& connection, const std::string& sql,
                     const std::function<void(db::Query&)>& bind) {
  web::Json rows;
  // The whole result is serialized inside the callback, while the query is still open.
  run_query(connection, sql, bind,
            [&rows](db::Query& query) { rows = serialize::to_json_array(query); });
  return rows;
}

}  // namespace qxb::services
