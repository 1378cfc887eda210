// Prepared statements that bind Values and read them back, on a link to the server (link.h).
//
// Not thread-safe: a statement belongs to its link's owner.
#ifndef QXB_PLATFORM_DB_STATEMENT_H
#define QXB_PLATFORM_DB_STATEMENT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/link.h"
#include "platform/db/value.h"

namespace Firebird {
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class FbException;
}  // namespace Firebird

namespace qxb::db::detail {

// A kept statement that failed before answering anything (for example because the objects it
// was prepared against changed); the caller prepares it anew and runs it once more.
class StaleStatement : public DbError {
 public:
  explicit StaleStatement(DbError e) : DbError(std::move(e)) {}
};

struct Column {
  std::string alias, field, relation;
  unsigned type = 0, sub_type = 0, length = 0, charset = 0;
  int scale = 0;
  bool nullable = true;
};
FieldType field_type_of(const Column& column);
// Bits of the whole numbers a SMALLINT, INTEGER or BIGINT column stores (scaled or not); 64 for
// any other.
int integer_bits(const Column& column);
// Characters of a text column (bytes divided by the bytes per character of its set).
int char_length(const Column& column);

class Statement {
 public:
  // Prepares `sql`; throws DbError with the engine's text.
  Statement(Link& att, Firebird::ITransaction* tx, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  size_t input_count() const { return inputs_.size(); }
  const std::vector<Column>& inputs() const { return inputs_; }
  const std::vector<Column>& outputs() const { return outputs_; }
  bool is_select() const { return is_select_; }
  // The first output column named `alias` (letter case ignored), -1 when none. `hint` is where
  // it probably is: declared fields mostly follow the select list, and a query matches dozens
  // of them on every open.
  int output_named(std::string_view alias, size_t hint) const;
  const std::string& sql() const { return sql_; }
  SteadyClock::time_point prepared_at() const { return prepared_at_; }
  // Worth keeping for another run: not DDL and not failed for stale metadata.
  bool reusable() const { return !is_ddl_ && !stale_; }
  // Set by the cache: true when this lease runs a statement prepared for an earlier one.
  void set_reused(bool reused) { reused_ = reused; }
  // Closes an open cursor and forgets the values bound, ready for the next user.
  void reset();
  bool has_blob_inputs() const;

  // Sets input `i`; conversion failures throw DbError (the caller names the parameter).
  void bind(size_t i, const Value& v) { values_.at(i) = v; }
  // Names of the inputs, for conversion messages.
  void set_names(std::vector<std::string> names) { names_ = std::move(names); }
  // Runs the statement; a select keeps its cursor open for fetch(). Blob inputs are written in
  // `tx`. Returns the rows affected (0 for a select). A statement given out again that fails on
  // its first execute or fetch throws StaleStatement and is not kept.
  int64_t execute(Firebird::ITransaction* tx);
  // Next row of the cursor into `row`; false at the end (the cursor is then closed).
  bool fetch(Firebird::ITransaction* tx, std::vector<Value>& row);
  // The single output row of a non-select statement with outputs (EXECUTE PROCEDURE,
  // RETURNING), valid after execute().
  void singleton_row(Firebird::ITransaction* tx, std::vector<Value>& row);

 private:
  void release_handles();
  void close_cursor();
  [[noreturn]] void throw_stale(const Firebird::FbException& e);
  // Fills in_buffer_ from the bound values; returns its layout (owned by the statement).
  Firebird::IMessageMetadata* fill_input(Firebird::ITransaction* tx);
  void write_input(Firebird::ITransaction* tx, unsigned type, const Column& c, const Value& v,
                   const std::string& text, unsigned char* p);
  void read_row(Firebird::ITransaction* tx, std::vector<Value>& row);
  Link& att_;
  std::string sql_;
  SteadyClock::time_point prepared_at_;
  bool is_ddl_ = false;
  bool stale_ = false;
  bool reused_ = false;
  bool ran_ = false;      // executed since it was given out
  bool fetched_ = false;  // fetched since it was given out
  Firebird::IStatement* stmt_ = nullptr;
  Firebird::IMessageMetadata* in_meta_ = nullptr;
  Firebird::IMessageMetadata* out_meta_ = nullptr;
  Firebird::IResultSet* cursor_ = nullptr;
  std::vector<Column> inputs_, outputs_;
  std::vector<Value> values_;
  std::vector<std::string> names_;
  std::vector<unsigned char> out_buffer_;
  // Where each output lies in out_buffer_, asked once: a row would ask two calls per column.
  struct Offsets {
    unsigned value, null_flag;
  };
  std::vector<Offsets> out_offsets_;
  // The input message of the last run: its layout (per input 0 for the described type, else four
  // times the text's length plus kShapeFixed for a CHAR, else a VARYING, and kShapeBytes for
  // octets), where each input lies, and the buffer.
  static constexpr unsigned kShapeBytes = 1;
  static constexpr unsigned kShapeFixed = 2;
  Firebird::IMessageMetadata* bound_meta_ = nullptr;
  std::vector<unsigned> layout_;
  struct InputOffsets {
    unsigned value, null_flag, type;
  };
  std::vector<InputOffsets> in_offsets_;
  std::vector<unsigned char> in_buffer_;
  std::vector<std::string> texts_;
  bool is_select_ = false;
  bool distinct_aliases_ = true;  // no two outputs share an alias: a hint that matches is first
};

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_STATEMENT_H
