// Datasets to the system's JSON and JSON objects into datasets.
//
// Writing: an array of one object per row from the first, or one object of the current row ({}
// when there is none); visible fields only, keys their names in lower case, in field order; a
// dataset of exactly one visible field and no linked details as an array of plain values. Each
// linked detail (Query::Details()) is nested in every master object under its name without a
// leading "qry", in lower case, as the array of that master row's rows; the key is left out when
// the row has none. Values: numbers for integer, float, currency and decimal fields (decimals
// exactly), true/false, strings, dates "yyyy-mm-dd", times "hh:nn:ss.zzz", timestamps
// "yyyy-mm-ddThh:nn:ss.zzzZ" (the stored value, no zone shift), blobs Base64 without line
// breaks, null. Writing moves the datasets' current rows (the master ends on its last row, or
// stays where it was for the one-object form).
//
// Loading: LoadFromJson appends a row and MergeFromJson edits the current one; members are
// matched to visible, writable fields by the field name, letter case ignored (JSON null clears
// the field, and so does a text of blanks in a field that is not text), other members are
// ignored; an array member named after a linked detail (as written above) appends its objects to
// that detail; both post the row. A null `object` throws
// DbError "JSON not defined"; a value that does not convert throws DbError naming the field.
// Numbers go in as sent: a text field takes the number's text (web::ReadJson keeps it), a numeric
// field the number exactly (a float field the nearest double); a number the field cannot hold,
// past its range or with more decimals than it keeps, and an array or object for a field, throw
// ValueRefused naming the field ("Field 'ID': Value 1e10 is out of range"), the writer's fault.
//
// Thread-safety: as the datasets: one thread at a time.
#ifndef QXB_PLATFORM_SERIALIZE_DATASET_JSON_H
#define QXB_PLATFORM_SERIALIZE_DATASET_JSON_H

#include <string>

#include <nlohmann/json.hpp>

#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/web/json_writer.h"

namespace qxb::serialize {

// A member of the body that its field cannot hold: the client's fault, answered as one.
class ValueRefused : public db::DbError {
 public:
  using db::DbError::DbError;
};

// The key of a detail: "qryMovimentos" -> "movimentos".
std::string detail_key(const db::Query& detail);

void write_array(db::Query& dataset, web::JsonWriter& writer);
void write_object(db::Query& dataset, web::JsonWriter& writer);
std::string to_json_array_text(db::Query& dataset);
std::string to_json_object_text(db::Query& dataset);
nlohmann::ordered_json to_json_array(db::Query& dataset);
nlohmann::ordered_json to_json_object(db::Query& dataset);

void LoadFromJson(db::Query& dataset, const nlohmann::ordered_json* object);
void MergeFromJson(db::Query& dataset, const nlohmann::ordered_json* object);

}  // namespace qxb::serialize

#endif  // QXB_PLATFORM_SERIALIZE_DATASET_JSON_H
