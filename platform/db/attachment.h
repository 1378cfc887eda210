// The layer's use of the Firebird OO API: one attachment with its explicit transaction, and
// prepared statements that bind Values and read them back.
#ifndef QXB_PLATFORM_DB_ATTACHMENT_H
#define QXB_PLATFORM_DB_ATTACHMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/manager.h"
#include "platform/db/value.h"

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace qxb::db::detail {

// What a definition's lines say about attaching.
struct ConnectParams {
  std::string server, port, database, user, password;
  int charset = 4;  // attachment character set id
  bool pooled = false;
  long max_items = 50;
  long expire_ms = 60000;
  long cleanup_ms = 60000;
  long acquire_timeout_ms = 30000;
  long login_timeout_s = 0;  // 0: the client's own connect timeout
  std::string auth_client;   // the client's authentication plugins; "" keeps its defaults
};
// Throws DbError for a driver other than FB, an unknown character set or another dialect.
ConnectParams parse_lines(const DefinitionLines& lines);
// The value of `key` in the lines (letter case of the key ignored), "" when absent.
std::string line_value(const DefinitionLines& lines, const std::string& key);

// Not thread-safe: one owner at a time (a connection, or the pool while idle).
class Attachment {
 public:
  explicit Attachment(const ConnectParams& params);  // attaches; throws DbError
  ~Attachment();                                     // rolls back and detaches, errors ignored
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  void start();
  void commit();
  void rollback();
  bool in_transaction() const { return tx_ != nullptr; }
  Firebird::ITransaction* transaction() const { return tx_; }
  // A short transaction of its own: read-only for reads, read-write otherwise. Caller commits.
  Firebird::ITransaction* start_short(bool read_only);
  void commit(Firebird::ITransaction* tx);
  void rollback(Firebird::ITransaction* tx);

  int charset() const { return charset_; }
  // True once the engine reported the link lost; such an attachment is never reused.
  bool broken() const { return broken_; }
  void note_error(long code);
  Firebird::IAttachment* raw() const { return att_; }

 private:
  friend void drop_database(const ConnectParams& params);
  Firebird::IAttachment* att_ = nullptr;
  Firebird::ITransaction* tx_ = nullptr;
  int charset_;
  bool broken_ = false;
};

// Attachments open through the layer in this process.
size_t open_attachment_count();

// True for the engine's "connection lost" family of codes.
bool is_lost_link(long code);

struct Column {
  std::string alias, field, relation;
  unsigned type = 0, sub_type = 0, length = 0, charset = 0;
  int scale = 0;
  bool nullable = true;
};
FieldType field_type_of(const Column& column);
// Characters of a text column (bytes divided by the bytes per character of its set).
int char_length(const Column& column);

class Statement {
 public:
  // Prepares `sql`; throws DbError with the engine's text.
  Statement(Attachment& att, Firebird::ITransaction* tx, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  size_t input_count() const { return inputs_.size(); }
  const std::vector<Column>& outputs() const { return outputs_; }
  bool is_select() const { return is_select_; }

  // Sets input `i`; conversion failures throw DbError (the caller names the parameter).
  void bind(size_t i, const Value& v) { values_.at(i) = v; }
  // Names of the inputs, for conversion messages.
  void set_names(std::vector<std::string> names) { names_ = std::move(names); }
  // Runs the statement; a select keeps its cursor open for fetch(). Blob inputs are written in
  // `tx`. Returns the rows affected (0 for a select).
  int64_t execute(Firebird::ITransaction* tx);
  // Next row of the cursor into `row`; false at the end (the cursor is then closed).
  bool fetch(Firebird::ITransaction* tx, std::vector<Value>& row);
  // The single output row of a non-select statement with outputs (EXECUTE PROCEDURE,
  // RETURNING), valid after execute().
  void singleton_row(Firebird::ITransaction* tx, std::vector<Value>& row);

 private:
  void release_handles();
  void fill_input(Firebird::ITransaction* tx, std::vector<unsigned char>& buffer,
                  Firebird::IMessageMetadata*& meta);
  void write_input(Firebird::ITransaction* tx, unsigned type, const Column& c, const Value& v,
                   const std::string& text, unsigned char* p);
  void read_row(Firebird::ITransaction* tx, std::vector<Value>& row);
  Attachment& att_;
  Firebird::IStatement* stmt_ = nullptr;
  Firebird::IMessageMetadata* in_meta_ = nullptr;
  Firebird::IMessageMetadata* out_meta_ = nullptr;
  Firebird::IResultSet* cursor_ = nullptr;
  std::vector<Column> inputs_, outputs_;
  std::vector<Value> values_;
  std::vector<std::string> names_;
  std::vector<unsigned char> out_buffer_;
  bool is_select_ = false;
};

// Creates a database file (embedded, or on a server when `params.server` is set) with the page
// size and default character set given, then detaches. Throws DbError.
void create_database(const ConnectParams& params, const std::string& default_charset);
void drop_database(const ConnectParams& params);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_ATTACHMENT_H
