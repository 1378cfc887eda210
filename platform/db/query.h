// Queries and their datasets: SQL lines with raw macros ("!name") and named parameters (":name"),
// fetch options, declared fields or fields from the result's metadata, a row buffer with
// navigation, editing, cached updates applied as generated INSERT/UPDATE/DELETE statements, row
// errors, master/detail links and parameter arrays (array DML).
//
// Opening fetches the rows into the buffer at once (up to RecsMax), so no cursor stays open:
// outside an explicit transaction of the connection the statement runs in a short read-only
// transaction of its own; inside one it runs there.
//
// Thread-safety: a Query belongs to one thread at a time, like its connection.
#ifndef QXB_PLATFORM_DB_QUERY_H
#define QXB_PLATFORM_DB_QUERY_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/value.h"

namespace Firebird {
class ITransaction;
}  // namespace Firebird

namespace qxb::db {

class Query;
class SchemaAdapter;

enum ProviderFlag : unsigned { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
enum FieldKind { fkData, fkInternalCalc };  // fkInternalCalc: in-memory, never read or written
enum DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum UpdateStatus { usUnmodified, usModified, usInserted, usDeleted };
// Row kinds shown by a change filter (bits).
enum RecordType : unsigned {
  rtUnmodified = 1,
  rtModified = 2,
  rtInserted = 4,
  rtDeleted = 8,
  rtHasErrors = 16
};

// The error of a row's write: the engine's first code (0 for the layer's own), its text and
// every code of its status (DbError::codes()).
struct RowError {
  long code = 0;
  std::string message;
  std::vector<long> codes;
};

// A field of a dataset. Reads give the current row's value (the edit buffer while editing);
// writes need the dataset in dsEdit or dsInsert and convert the value to the field's type
// (throwing DbError with the field's name when it cannot). Owned by its query.
class Field {
 public:
  Field(Query* owner, std::string name, FieldType type, int size);

  const std::string& FieldName() const { return name_; }
  FieldType DataType() const { return type_; }
  int Size() const {
    return size_;
  }  // characters of text fields, digits after the point of decimals
  bool Visible() const { return visible_; }
  bool ReadOnly() const { return read_only_; }
  bool Required() const { return required_; }
  unsigned ProviderFlags() const { return provider_flags_; }
  // The column the field maps to, as the update statements write it (a quoted name stays quoted).
  const std::string& Origin() const { return origin_; }
  FieldKind Kind() const { return kind_; }
  int Index() const { return index_; }
  // The least and the greatest whole number an integer or decimal field holds unscaled: those of
  // 16 bits for ftSmallint, 32 for ftInteger, else 64, and no more than its column stores once
  // the dataset is open on one (a NUMERIC(4,2) column keeps 16 bits: -327.68 to 327.67).
  std::pair<int64_t, int64_t> StoredRange() const;

  Field& SetVisible(bool v);
  Field& SetReadOnly(bool v);
  Field& SetRequired(bool v);
  Field& SetProviderFlags(unsigned flags);
  Field& SetOrigin(std::string origin);
  Field& SetKind(FieldKind kind);
  Field& SetSize(int size);

  const Value& AsValue() const;
  const Value& OldValue() const;  // the value before the pending change (= AsValue otherwise)
  bool IsNull() const { return AsValue().is_null(); }
  std::string AsString() const { return AsValue().as_string(); }
  int64_t AsLargeInt() const { return AsValue().as_int64(); }
  int AsInteger() const { return static_cast<int>(AsValue().as_int64()); }
  double AsFloat() const { return AsValue().as_double(); }
  Decimal AsDecimal() const { return AsValue().as_decimal(size_); }
  bool AsBoolean() const { return AsValue().as_bool(); }
  Date AsDate() const { return AsValue().as_date(); }
  DateTime AsDateTime() const { return AsValue().as_datetime(); }

  void SetValue(Value value);
  void Clear() { SetValue(Value()); }

 private:
  friend class Query;
  Query* owner_;
  std::string name_;
  FieldType type_;
  int size_;
  bool visible_ = true;
  bool read_only_ = false;
  bool required_ = false;
  unsigned provider_flags_ = pfInUpdate | pfInWhere;
  std::string origin_;
  FieldKind kind_ = fkData;
  int index_ = 0;
  int column_ = -1;       // result column bound to this field, -1 when none
  int column_bits_ = 64;  // of the whole numbers that column stores
};

// A named parameter. Row 0 is the value of a plain execution; rows 0..ArraySize-1 are the rows of
// an array execution. A parameter that was never given a value fails the statement; Clear() makes
// it null.
class Param {
 public:
  explicit Param(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void SetValue(const Value& value) { SetValue(0, value); }
  void SetValue(size_t row, const Value& value);
  void Clear(size_t row = 0) { SetValue(row, Value()); }
  const Value& GetValue(size_t row = 0) const;
  bool Assigned(size_t row = 0) const;

 private:
  friend class Query;
  std::string name_;
  std::vector<Value> values_;
  std::vector<bool> assigned_;
};

// A raw macro: its text replaces "!name" in the SQL as it stands.
struct Macro {
  std::string name;
  std::string raw;
};

// The SQL lines of a query; changing them closes the query and renews its macros and parameters
// (values of parameters and macros whose names remain are kept).
class SqlText {
 public:
  explicit SqlText(Query* owner) : owner_(owner) {}
  void Add(const std::string& line);
  void Clear();
  void SetText(const std::string& text);
  std::string Text() const;  // the lines joined by line feeds
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  Query* owner_;
  std::vector<std::string> lines_;
};

struct FetchOptions {
  // Page: skip RecsSkip rows (0 or -1: none), then answer at most RecsMax rows (-1: all). A
  // SELECT gets a ROWS clause so the engine reads only the page; other statements stop fetching.
  int RecsMax = -1;
  int RecsSkip = -1;
  // Accepted for the services' configuration; every open fetches all rows of its page.
  int RowsetSize = 50;
};

struct UpdateOptions {
  // The table the cached updates write to; empty: the table of the first field that has one.
  std::string UpdateTableName;
  // Key fields separated by ";"; empty: the fields with pfInKey, else the table's primary key.
  std::string KeyFields;
};

class Query {
 public:
  explicit Query(Connection* connection = nullptr, std::string name = "");
  ~Query();  // unlinks itself from its master, details and schema adapter
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void SetConnection(Connection* connection) { connection_ = connection; }
  Connection* GetConnection() const { return connection_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  SqlText& SQL() { return sql_; }
  const SqlText& SQL() const { return sql_; }

  // Macros and parameters found in the SQL (parameters also in the macros' current text).
  // Names compare without letter case. The ...ByName forms throw DbError "Macro [x] not found" /
  // "Parameter [x] not found"; Find... return nullptr.
  Macro* FindMacro(const std::string& name);
  Macro& MacroByName(const std::string& name);
  Param* FindParam(const std::string& name);
  Param& ParamByName(const std::string& name);
  std::deque<Param>& Params();  // stable: parameters are only ever added
  // Array executions: the number of rows of every parameter (0: a plain execution).
  size_t ArraySize() const { return array_size_; }
  void SetArraySize(size_t rows);

  FetchOptions& Fetch() { return fetch_; }
  UpdateOptions& Update() { return update_; }
  bool CachedUpdates() const { return cached_updates_; }
  void SetCachedUpdates(bool on) { cached_updates_ = on; }
  // When on, empty text written to a field is stored as null.
  void SetEmptyStringsAsNull(bool on) { empty_as_null_ = on; }

  // Declared fields: only while closed. With any declared data field, a result column reaches
  // the dataset only through the declared field of its name (letter case ignored); a declared
  // data field without its column fails the open. Without declared fields, fields come from the
  // result's metadata (name, type, size, origin; none required: the database checks NOT NULL).
  // Cached updates find rows by the pfInKey fields, else by the update table's primary key.
  Field& AddField(const std::string& name, FieldType type, int size = 0);
  const std::vector<Field*>& Fields() const { return fields_; }
  Field* FindField(const std::string& name) const;
  Field& FieldByName(const std::string& name) const;  // throws "Field 'x' not found"

  // Runs the SQL and fetches its rows (see the file comment). Throws DbError with the engine's
  // text, or "Parameter [x] has no value", or a conversion message naming the parameter.
  void Open();
  void Open(const std::string& sql);  // replaces the SQL, then opens
  // Opens an in-memory dataset with the declared fields and no rows (no SQL, no connection).
  void CreateDataSet();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  // Runs a statement that answers no rows; returns the rows it affected. With ArraySize() > 0
  // it runs the prepared statement once per row, from `offset` for `times` rows (0: all), in one
  // transaction (the connection's explicit one when active), and returns the sum.
  int64_t ExecSQL();
  int64_t Execute(size_t times = 0, size_t offset = 0);
  int64_t RowsAffected() const { return rows_affected_; }

  // Navigation over the rows the change filter shows (and, for a detail, the current master's).
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return view_.empty(); }
  int RecordCount() const { return static_cast<int>(view_.size()); }
  int RecNo() const;          // 1-based, 0 when there is no current row
  void SetRecNo(int rec_no);  // moves to that row (1-based)

  // Editing. Append opens an insert buffer at the end; Edit one on the current row; Post checks
  // required fields (after BeforePost) and keeps the row in the cache (or, without cached updates,
  // writes it at once); Cancel drops the buffer; Delete marks the current row deleted (an
  // appended row goes away). Wrong states throw DbError.
  DataSetState State() const { return state_; }
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  std::function<void(Query&)> BeforePost;
  // Runs when Append (or Edit without a current row) has opened the insert buffer; it may set
  // defaults of the new row.
  std::function<void(Query&)> AfterInsert;

  // Cached updates. ApplyUpdates writes every pending change in change order, in the
  // connection's explicit transaction when one is active, else in one of its own that commits
  // only when no row failed. A failing row keeps its error; max_errors -1 goes on through all
  // rows, n >= 0 stops after more than n failures. Returns the number of failed rows. Applied rows
  // become unmodified once written (and committed, when the transaction is its own).
  int ApplyUpdates(int max_errors = -1);
  bool UpdatesPending() const;
  void CancelUpdates();                  // drops every pending change, restoring the old values
  void CommitUpdates();                  // forgets the pending changes as if applied
  UpdateStatus GetUpdateStatus() const;  // of the current row
  const RowError* GetRowError() const;   // of the current row, nullptr when none
  unsigned FilterChanges() const { return filter_changes_; }
  void SetFilterChanges(unsigned record_types);
  std::function<void(Query&, int errors)> AfterApplyUpdates;

  // Master/detail: this query becomes a detail of `master`, linked by `master_fields` (names
  // separated by ";") to `detail_fields` (default: the same names). An open detail shows the rows
  // of the master's current row; it fetches them the first time that master row is current,
  // binding its parameters named like the master fields. Appending a detail row copies the link
  // values. nullptr unlinks. An open dataset in browse state is re-filtered by the new link and
  // moved to its first row.
  void SetMasterSource(Query* master, const std::string& master_fields,
                       const std::string& detail_fields = "");
  Query* MasterSource() const { return master_; }
  const std::vector<Query*>& Details() const { return details_; }
  const std::vector<std::string>& MasterFields() const { return master_fields_; }
  const std::vector<std::string>& DetailFields() const { return detail_fields_; }

  SchemaAdapter* GetSchemaAdapter() const { return adapter_; }

 private:
  friend class Field;
  friend class SqlText;
  friend class SchemaAdapter;
  struct Row;
  struct Impl;
  enum class ApplyPass { All, NoDeletes, OnlyDeletes };

  void sql_changed();
  void prepare_text();
  void run_select(const std::vector<std::pair<std::string, Value>>* link, bool execute = true);
  int64_t run_statement(size_t first_row, size_t rows);
  void rebuild_view();
  void after_move();
  void sync_with_master();
  std::string master_key() const;  // the link key of the master's current row
  void check_browse();
  void require_active() const;
  Row* current_row() const;
  const Value& current_value(int index) const;
  const Value& old_value(int index) const;
  void set_current_value(int index, Value value);
  void cascade_link(const Row& before, const Row& after);
  // Cached-update apply of this query's pending rows, in `tx`; see apply.cpp.
  bool apply_rows(Firebird::ITransaction* tx, ApplyPass pass, int max_errors, int& errors,
                  std::vector<size_t>& applied);
  std::vector<const Field*> key_fields(Firebird::ITransaction* tx);
  void mark_applied(const std::vector<size_t>& rows);
  void clear_row_errors();
  void apply_now();
  void unlink();

  Connection* connection_;
  std::string name_;
  SqlText sql_{this};
  std::vector<Macro> macros_;
  std::deque<Param> params_;
  size_t array_size_ = 0;
  bool text_dirty_ = true;
  std::string macro_signature_;
  std::string expanded_;             // SQL with macros expanded and parameters as "?"
  std::vector<size_t> param_slots_;  // params_ index of each "?"
  FetchOptions fetch_;
  UpdateOptions update_;
  bool cached_updates_ = false;
  bool empty_as_null_ = false;
  Field& add_field(std::string name, FieldType type, int size);
  void clear_fields();
  // The fields, in blocks that keep their addresses, since a query declares dozens per request.
  std::deque<Field> field_store_;
  std::vector<Field*> fields_;
  bool declared_ = false;
  std::string table_;  // relation of the result's columns
  std::unique_ptr<Impl> impl_;
  std::vector<size_t> view_;
  size_t pos_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  DataSetState state_ = dsInactive;
  unsigned filter_changes_ = rtUnmodified | rtModified | rtInserted;
  int64_t rows_affected_ = 0;
  Query* master_ = nullptr;
  std::vector<Query*> details_;
  std::vector<std::string> master_fields_;
  std::vector<std::string> detail_fields_;
  SchemaAdapter* adapter_ = nullptr;
};

// Cached updates of several queries applied together: inserts and updates of masters before
// their details, deletes of details before their masters, all in one transaction (the
// connection's explicit one when active, else one of its own that commits only when nothing
// failed). The adapter does not own its queries; a query leaves it when destroyed.
// Thread-safety: like its queries, one thread at a time.
class SchemaAdapter {
 public:
  SchemaAdapter() = default;
  ~SchemaAdapter();
  SchemaAdapter(const SchemaAdapter&) = delete;
  SchemaAdapter& operator=(const SchemaAdapter&) = delete;

  // Attaches a query (once; a query belongs to at most one adapter). The queries must share one
  // connection.
  void Add(Query& query);
  void Remove(Query& query);
  const std::vector<Query*>& Queries() const { return queries_; }

  // As Query::ApplyUpdates over all the queries; returns the number of failed rows.
  int ApplyUpdates(int max_errors = -1);
  bool UpdatesPending() const;
  void CancelUpdates();
  void CommitUpdates();
  std::function<void(SchemaAdapter&, int errors)> AfterApplyUpdates;

 private:
  std::vector<Query*> queries_;
};

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_QUERY_H
