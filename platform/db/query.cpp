/*
 * Implements the dataset side of queries: converting values written to fields, keeping parameter
 * and macro lists in step with the SQL, and a row buffer with a filtered view, navigation, an edit
 * buffer, cached-update bookkeeping and master/detail links. Rows live in impl_->rows. view_ holds
 * the indices of the rows that the change filter and the master link show, and pos_ indexes view_,
 * so every change to rows or filter is followed by rebuild_view and a repositioning. Edits go to a
 * separate edit buffer that Post folds into the rows, setting status and old values; without
 * cached updates, apply_now then writes the change at once. Each navigation, Post and Delete
 * re-syncs the active details, and a detail fetches a master key's rows only the first time that
 * key is current.
 */
#include "platform/db/query.h"

#include <algorithm>

#include "platform/db/attachment.h"
#include "platform/db/query_impl.h"
#include "platform/db/sql_scan.h"
#include "platform/rtl/text.h"

namespace qxb::db {

using text::iequals;

namespace detail {

// Converts a value to the representation of a field type. Null passes through for every type, and
// types not listed are returned unchanged. Values already of the wanted kind are moved rather than
// rebuilt; any conversion error comes from Value's as_... calls.
Value coerce(Value v, FieldType type, int size) {
  if (v.is_null()) return v;
  // A field outlives the statement that would have borrowed the bytes.
  if (v.kind() == Value::Kind::BorrowedBytes) return coerce(Bytes{v.as_string()}, type, size);
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftWideMemo:
      return v.kind() == Value::Kind::Text ? std::move(v) : Value(v.as_string());
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
      return v.kind() == Value::Kind::Integer ? std::move(v) : Value(v.as_int64());
    case ftFloat:
      return v.kind() == Value::Kind::Float ? std::move(v) : Value(v.as_double());
    case ftCurrency:
      return v.as_decimal(4);
    case ftBCD:
    case ftFMTBcd:
      if (size > 0) return v.as_decimal(size);
      if (v.kind() == Value::Kind::Decimal) return v;
      // Without a declared scale, an integer becomes a decimal with no digits after the point (7
      // stays 7), and any other non-decimal value gets 4 digits after the point.
      return v.kind() == Value::Kind::Integer ? Value(Decimal{v.as_int64(), 0}) : v.as_decimal(4);
    case ftDate:
      return v.as_date();
    case ftTime:
      return v.as_time();
    case ftDateTime:
    case ftTimeStamp:
      return v.as_datetime();
    case ftBlob:
      return v.kind() == Value::Kind::Bytes ? std::move(v) : Value(Bytes{v.as_string()});
    case ftBoolean:
      return v.as_bool();
    default:
      return v;
  }
}

namespace {

// Splits a ";"-separated list, trimming spaces and dropping empty entries: "ID; NAME;" gives
// {"ID","NAME"}, and "" gives an empty list. The <= bound makes the loop also take the piece after
// the last ";".
std::vector<std::string> split_names(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text::trim(std::string_view(text).substr(start, end - start), " ");
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

// Builds the text key of a master/detail link. Each value contributes its kind number, ":", its
// text and a unit separator, so the integer 1 and the text "1" give different keys. The key is
// compared as a whole string.
std::string key_text(const std::vector<Value>& values) {
  std::string key;
  for (const auto& v : values)
    key += std::to_string(static_cast<int>(v.kind())) + ":" + v.as_string() + "\x1f";
  return key;
}

// Returned by reference wherever there is no stored value (no row, or an index past a parameter's
// rows), so callers never get a dangling reference.
const Value kNull;

}  // namespace
}  // namespace detail

// Field --------------------------------------------------------------------------------------

Field::Field(Query* owner, std::string name, FieldType type, int size)
    : owner_(owner), name_(std::move(name)), type_(type), size_(size), origin_(name_) {}

// Example: an ftInteger field bound to a column of 16 bits gives min(32, 16) = 16 bits, so max =
// 2^15 - 1 = 32767 and the range is {-32768, 32767}.
std::pair<int64_t, int64_t> Field::StoredRange() const {
  int bits = type_ == ftSmallint ? 16 : type_ == ftInteger ? 32 : 64;
  bits = std::min(bits, column_bits_);
  // The 64-bit case is returned directly because shifting 1 left by 63 overflows int64_t.
  if (bits == 64) return {INT64_MIN, INT64_MAX};
  const int64_t max = (int64_t{1} << (bits - 1)) - 1;
  return {-max - 1, max};
}

// Each setter returns the field so that a declaration can chain them.
Field& Field::SetVisible(bool v) {
  visible_ = v;
  return *this;
}
Field& Field::SetReadOnly(bool v) {
  read_only_ = v;
  return *this;
}
Field& Field::SetRequired(bool v) {
  required_ = v;
  return *this;
}
Field& Field::SetProviderFlags(unsigned flags) {
  provider_flags_ = flags;
  return *this;
}
Field& Field::SetOrigin(std::string origin) {
  origin_ = std::move(origin);
  return *this;
}
Field& Field::SetKind(FieldKind kind) {
  kind_ = kind;
  return *this;
}
Field& Field::SetSize(int size) {
  size_ = size;
  return *this;
}

const Value& Field::AsValue() const { return owner_->current_value(index_); }
const Value& Field::OldValue() const { return owner_->old_value(index_); }

// Checks the state, then read-only, then converts; a conversion failure is rethrown with the
// field's name in front. Writing goes to the edit buffer, which Edit or Append created when they
// set this state.
void Field::SetValue(Value value) {
  if (owner_->state_ != dsEdit && owner_->state_ != dsInsert)
    throw DbError("Dataset not in edit or insert mode");
  if (read_only_) throw DbError("Field '" + name_ + "' cannot be modified");
  Value v;
  try {
    v = detail::coerce(std::move(value), type_, size_);
  } catch (const DbError& e) {
    throw DbError("Field '" + name_ + "': " + e.what());
  }
  // The empty-text check runs after conversion, so only fields whose converted value is text are
  // affected.
  if (owner_->empty_as_null_ && v.kind() == Value::Kind::Text && v.as_string().empty()) v = Value();
  owner_->set_current_value(index_, std::move(v));
}

// Params and SQL ------------------------------------------------------------------------------

void Param::SetValue(size_t row, const Value& value) {
  // Growing a parameter to a row also grows assigned_, with false for the rows in between. This
  // keeps "never given" apart from "given null" (Clear marks the row assigned).
  if (values_.size() <= row) {
    values_.resize(row + 1);
    assigned_.resize(row + 1, false);
  }
  values_[row] = value;
  assigned_[row] = true;
}

const Value& Param::GetValue(size_t row) const {
  return row < values_.size() ? values_[row] : detail::kNull;
}

bool Param::Assigned(size_t row) const { return row < assigned_.size() && assigned_[row]; }

void SqlText::Add(const std::string& line) {
  lines_.push_back(line);
  owner_->sql_changed();
}

void SqlText::Clear() {
  lines_.clear();
  owner_->sql_changed();
}

// Splits on line feeds, keeping carriage returns: "a\nb" gives two lines, a trailing line feed
// gives a final empty line, and "" gives one empty line. Text() joins them back the same way.
void SqlText::SetText(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines_.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  owner_->sql_changed();
}

std::string SqlText::Text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  return out;
}

// Query ---------------------------------------------------------------------------------------

Query::Query(Connection* connection, std::string name)
    : connection_(connection), name_(std::move(name)), impl_(std::make_unique<Impl>()) {}

Query::~Query() { unlink(); }

// Detaches the query from every link: its adapter, its master's details list (through
// SetMasterSource), and its own details, whose master pointers are cleared so they do not point at
// a destroyed query.
void Query::unlink() {
  if (adapter_ != nullptr) adapter_->Remove(*this);
  SetMasterSource(nullptr, "");
  for (Query* d : details_) d->master_ = nullptr;
  details_.clear();
}

// Closes first so no rows stay that were read by the old SQL. The cached relation name and primary
// key came from that SQL's result, so they are dropped and found again.
void Query::sql_changed() {
  Close();
  text_dirty_ = true;
  table_.clear();
  impl_->primary_key.clear();
}

// Rebuilds the macros, the expanded SQL and the parameter slots only when the SQL changed or some
// macro's text changed. The signature joins the macro texts so that a change of macro text alone
// is noticed.
void Query::prepare_text() {
  std::string signature;
  for (const auto& m : macros_) signature += m.raw + '\x1f';
  if (!text_dirty_ && signature == macro_signature_) return;
  const std::string text = sql_.Text();
  const std::shared_ptr<const detail::ScannedSql> scan = detail::scanned(text);
  // New SQL renews the macro list from the names the scan finds, keeping the text of macros whose
  // names remain (letter case ignored). The signature is then recomputed because the list changed.
  if (text_dirty_) {
    std::vector<Macro> kept;
    for (const auto& name : scan->macros) {
      Macro m{name, ""};
      for (const auto& old : macros_)
        if (iequals(old.name, name)) m.raw = old.raw;
      kept.push_back(m);
    }
    macros_ = std::move(kept);
    signature.clear();
    for (const auto& m : macros_) signature += m.raw + '\x1f';
  }
  std::shared_ptr<const detail::ScannedSql> expanded = scan;
  // Expanded text is scanned again so that ":name" parameters inside macro text are found too.
  if (!macros_.empty()) {
    expanded = detail::scanned(detail::expand_macros(text, [this](const std::string& name) {
      for (const auto& m : macros_)
        if (iequals(m.name, name)) return m.raw;
      return std::string();
    }));
  }
  const detail::ParamText& parsed = expanded->params;
  expanded_ = parsed.sql;
  param_slots_.clear();
  // Parameters are matched by name without letter case and only ever appended, so Param references
  // stay valid across SQL changes. A name used twice maps both "?" slots to one parameter.
  for (const auto& name : parsed.names) {
    size_t index = params_.size();
    for (size_t i = 0; i < params_.size(); ++i)
      if (iequals(params_[i].name_, name)) index = i;
    if (index == params_.size()) {
      params_.emplace_back(name);
      // A parameter added while array execution is on gets one value per row. Its assigned_ stays
      // short, which Assigned() reads as never given.
      if (array_size_ > 0) params_.back().values_.resize(array_size_);
    }
    param_slots_.push_back(index);
  }
  macro_signature_ = signature;
  text_dirty_ = false;
}

Macro* Query::FindMacro(const std::string& name) {
  // The macro list depends only on the SQL text, so a macro-text change needs no rescan here.
  // FindParam always calls prepare_text because macro text can add parameters.
  if (text_dirty_) prepare_text();
  for (auto& m : macros_)
    if (iequals(m.name, name)) return &m;
  return nullptr;
}

Macro& Query::MacroByName(const std::string& name) {
  Macro* m = FindMacro(name);
  if (m == nullptr) throw DbError("Macro [" + name + "] not found");
  return *m;
}

Param* Query::FindParam(const std::string& name) {
  prepare_text();
  for (auto& p : params_)
    if (iequals(p.name_, name)) return &p;
  return nullptr;
}

Param& Query::ParamByName(const std::string& name) {
  Param* p = FindParam(name);
  if (p == nullptr) throw DbError("Parameter [" + name + "] not found");
  return *p;
}

std::deque<Param>& Query::Params() {
  prepare_text();
  return params_;
}

void Query::SetArraySize(size_t rows) {
  prepare_text();
  array_size_ = rows;
  for (auto& p : params_) {
    // At least one row is always kept so row 0 holds the value for a plain execution when rows is
    // 0. Shrinking drops the values of later rows.
    p.values_.resize(std::max<size_t>(rows, 1));
    p.assigned_.resize(std::max<size_t>(rows, 1), false);
  }
}

Field& Query::AddField(const std::string& name, FieldType type, int size) {
  if (Active()) throw DbError("Cannot add field '" + name + "' to an open dataset");
  // The first declared field drops the fields that an earlier open took from the result's
  // metadata. After that, fields are declared for good and opens no longer replace them.
  if (!declared_) clear_fields();
  declared_ = true;
  return add_field(name, type, size);
}

Field& Query::add_field(std::string name, FieldType type, int size) {
  // The deque keeps earlier fields at their addresses while new ones are added, so the pointers in
  // fields_ and those held by callers stay valid; clear_fields invalidates them all.
  Field& field = field_store_.emplace_back(this, std::move(name), type, size);
  field.index_ = static_cast<int>(fields_.size());
  fields_.push_back(&field);
  return field;
}

void Query::clear_fields() {
  fields_.clear();
  field_store_.clear();
}

Field* Query::FindField(const std::string& name) const {
  for (const auto& f : fields_)
    if (iequals(f->name_, name)) return f;
  return nullptr;
}

Field& Query::FieldByName(const std::string& name) const {
  Field* f = FindField(name);
  if (f == nullptr) throw DbError("Field '" + name + "' not found");
  return *f;
}

void Query::Open(const std::string& sql) {
  sql_.SetText(sql);
  Open();
}

void Query::Open() {
  // An open query is not run again; Close, or a change to the SQL, comes first.
  if (Active()) return;
  if (connection_ == nullptr) throw DbError("Connection is not defined");
  prepare_text();
  // Without declared fields, run_select builds the fields anew from the result's metadata.
  if (!declared_) clear_fields();
  impl_->rows.clear();
  impl_->loaded.clear();
  impl_->edit.reset();
  bool fetch_now = master_ == nullptr;
  std::vector<std::pair<std::string, Value>> link;
  // A detail fetches only when its master is open on a row that has been saved. In every other
  // case it reads just the fields and waits for sync_with_master.
  if (master_ != nullptr && master_->Active() && master_->current_row() != nullptr) {
    for (size_t i = 0; i < master_fields_.size(); ++i)
      link.emplace_back(master_fields_[i], master_->FieldByName(master_fields_[i]).AsValue());
    fetch_now = master_->GetUpdateStatus() != usInserted;
  }
  if (fetch_now) {
    run_select(master_ != nullptr ? &link : nullptr);
    if (master_ != nullptr) {
      std::string key = master_key();
      // Recording the master key stops sync_with_master from fetching the same master row again.
      // The link tag lets rebuild_view show only this master row's details.
      impl_->loaded.insert(key);
      for (Row& r : impl_->rows) r.link = key;
    }
  } else {
    run_select(nullptr, false);  // the fields only: an unsaved master row has no details yet
  }
  state_ = dsBrowse;
  rebuild_view();
  First();
}

// Unlike Open, this uses no connection and does not clear the set of fetched master keys.
void Query::CreateDataSet() {
  if (!declared_) throw DbError("An in-memory dataset needs declared fields");
  impl_->rows.clear();
  impl_->edit.reset();
  state_ = dsBrowse;
  rebuild_view();
  First();
}

// Fields and declarations survive a close; only rows, the edit buffer and the view go. Active
// details rebuild their views, which come out empty now that the master is inactive.
void Query::Close() {
  if (!Active()) return;
  impl_->rows.clear();
  impl_->edit.reset();
  impl_->loaded.clear();
  view_.clear();
  state_ = dsInactive;
  eof_ = bof_ = true;
  for (Query* d : details_)
    if (d->Active()) d->rebuild_view();
}

// Navigation -----------------------------------------------------------------------------------

void Query::require_active() const {
  if (!Active()) throw DbError("Cannot perform this operation on a closed dataset");
}

void Query::check_browse() {
  require_active();
  // Moving away from a row being edited posts it first; if Post throws, the move does not happen.
  if (state_ == dsEdit || state_ == dsInsert) Post();
}

void Query::First() {
  check_browse();
  pos_ = 0;
  eof_ = view_.empty();
  bof_ = true;
  after_move();
}

void Query::Next() {
  check_browse();
  // At the last row Next stays put and only sets eof, so a while (!Eof()) loop ends after visiting
  // that row.
  if (pos_ + 1 < view_.size()) {
    ++pos_;
    bof_ = false;
  } else {
    eof_ = true;
  }
  after_move();
}

void Query::Prior() {
  check_browse();
  if (pos_ > 0) {
    --pos_;
    eof_ = false;
  } else {
    bof_ = true;
  }
  after_move();
}

void Query::Last() {
  check_browse();
  pos_ = view_.empty() ? 0 : view_.size() - 1;
  // Last sets eof even when rows exist, while bof is set only when the view is empty.
  eof_ = true;
  bof_ = view_.empty();
  after_move();
}

int Query::RecNo() const {
  if (state_ == dsInsert || view_.empty()) return 0;
  return static_cast<int>(pos_ + 1);
}

void Query::SetRecNo(int rec_no) {
  check_browse();
  if (rec_no < 1 || static_cast<size_t>(rec_no) > view_.size())
    throw DbError("Record " + std::to_string(rec_no) + " does not exist");
  pos_ = static_cast<size_t>(rec_no - 1);
  // A valid number always lands on a real row, so both flags are cleared.
  eof_ = bof_ = false;
  after_move();
}

void Query::after_move() {
  // A detail's sync ends with its own after_move, so a whole chain of details follows the master.
  for (Query* d : details_)
    if (d->Active()) d->sync_with_master();
}

Query::Row* Query::current_row() const {
  if (state_ == dsInactive || view_.empty()) return nullptr;
  // pos_ is clamped to the last view entry, so a position left stale by a shrinking view still
  // finds a row.
  return &impl_->rows[view_[std::min(pos_, view_.size() - 1)]];
}

const Value& Query::current_value(int index) const {
  // While editing or inserting, reads see the edit buffer and not the stored row.
  if (impl_->edit) return impl_->edit->values[index];
  Row* row = current_row();
  return row != nullptr ? row->values[index] : detail::kNull;
}

const Value& Query::old_value(int index) const {
  Row* row = state_ == dsInsert ? nullptr : current_row();
  if (row == nullptr) return detail::kNull;
  // old is filled only for modified or deleted rows. For other rows the current values serve as
  // the old ones.
  return row->old.empty() ? row->values[index] : row->old[index];
}

void Query::set_current_value(int index, Value value) {
  impl_->edit->values[index] = std::move(value);
}

std::string Query::master_key() const {
  std::vector<Value> key;
  for (const auto& name : master_fields_) key.push_back(master_->FieldByName(name).AsValue());
  return detail::key_text(key);
}

void Query::rebuild_view() {
  view_.clear();
  std::string key;
  if (master_ != nullptr) {
    // With an inactive master, or one that has neither a current row nor an edit buffer, a detail
    // shows nothing.
    if (!master_->Active() || (master_->current_row() == nullptr && !master_->impl_->edit)) return;
    key = master_key();
  }
  for (size_t i = 0; i < impl_->rows.size(); ++i) {
    const Row& r = impl_->rows[i];
    unsigned kind = r.status == usUnmodified ? rtUnmodified
                    : r.status == usModified ? rtModified
                    : r.status == usInserted ? rtInserted
                                             : rtDeleted;
    // Example: the default filter (unmodified, modified, inserted) hides deleted rows. A filter of
    // rtDeleted | rtHasErrors shows the deleted rows plus every row whose write failed.
    bool shown = (filter_changes_ & kind) != 0 || (r.has_error && (filter_changes_ & rtHasErrors));
    if (shown && (master_ == nullptr || r.link == key)) view_.push_back(i);
  }
}

void Query::sync_with_master() {
  // Pending detail edits are dropped, not posted, when the master moves.
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  if (connection_ != nullptr && master_->current_row() != nullptr &&
      master_->GetUpdateStatus() != usInserted) {
    std::vector<std::pair<std::string, Value>> link;
    for (const auto& name : master_fields_)
      link.emplace_back(name, master_->FieldByName(name).AsValue());
    std::string key = master_key();
    // insert(...).second is true only the first time a key is seen, so each master row's details
    // are fetched once. New rows are appended after those of earlier keys and tagged with the key.
    if (impl_->loaded.insert(key).second) {
      size_t first_new = impl_->rows.size();
      run_select(&link);
      for (size_t i = first_new; i < impl_->rows.size(); ++i) impl_->rows[i].link = key;
    }
  }
  rebuild_view();
  pos_ = 0;
  eof_ = view_.empty();
  bof_ = true;
  after_move();
}

void Query::SetFilterChanges(unsigned record_types) {
  filter_changes_ = record_types;
  if (Active()) {
    rebuild_view();
    First();
  }
}

void Query::SetMasterSource(Query* master, const std::string& master_fields,
                            const std::string& detail_fields) {
  if (master_ != nullptr) {
    auto& list = master_->details_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  master_ = master;
  master_fields_ = detail::split_names(master_fields);
  detail_fields_ = detail_fields.empty() ? master_fields_ : detail::split_names(detail_fields);
  if (master_ != nullptr) master_->details_.push_back(this);
  // An open dataset shows at once what the new link selects: all its rows when unlinked.
  if (state_ == dsBrowse) {
    rebuild_view();
    First();
  }
}

// Editing --------------------------------------------------------------------------------------

void Query::Append() {
  check_browse();
  Row row;
  row.values.resize(fields_.size());
  // Copies the master's link values into the matching detail fields pairwise, up to the shorter of
  // the two lists, skipping detail names that have no field.
  if (master_ != nullptr && master_->Active()) {
    row.link = master_key();
    for (size_t k = 0; k < master_fields_.size() && k < detail_fields_.size(); ++k)
      if (Field* f = FindField(detail_fields_[k]))
        row.values[f->Index()] = master_->FieldByName(master_fields_[k]).AsValue();
  }
  impl_->edit = std::move(row);
  state_ = dsInsert;
  if (AfterInsert) AfterInsert(*this);
}

void Query::Edit() {
  check_browse();
  Row* row = current_row();
  // With no current row, Edit starts an insert instead.
  if (row == nullptr) {
    Append();
    return;
  }
  impl_->edit = *row;
  // Remembers the position in rows, not in the view, because Post rebuilds the view before writing
  // back.
  impl_->edit_index = view_[pos_];
  state_ = dsEdit;
}

void Query::Cancel() {
  impl_->edit.reset();
  // The state changes only from edit or insert, so Cancel on a closed or browsing query leaves its
  // state alone.
  if (state_ == dsEdit || state_ == dsInsert) state_ = dsBrowse;
}

void Query::Post() {
  require_active();
  if (state_ != dsEdit && state_ != dsInsert) throw DbError("Dataset not in edit or insert mode");
  // BeforePost runs before the required check so it can fill in required values. Internal
  // calculated fields are never checked.
  if (BeforePost) BeforePost(*this);
  for (const auto& f : fields_)
    if (f->required_ && f->kind_ == fkData && impl_->edit->values[f->index_].is_null())
      throw DbError("Field '" + f->name_ + "' must have a value");
  Row row = std::move(*impl_->edit);
  impl_->edit.reset();
  row.seq = impl_->next_seq++;
  size_t index;
  if (state_ == dsInsert) {
    row.status = usInserted;
    impl_->rows.push_back(std::move(row));
    index = impl_->rows.size() - 1;
  } else {
    index = impl_->edit_index;
    Row& stored = impl_->rows[index];
    // An edit that changed nothing leaves the stored row, its status and its sequence as they
    // were.
    if (row.values != stored.values) {
      Row before = stored;
      // Only the first change of an unmodified row records old and status. Later edits keep the
      // values first read, and an inserted row stays inserted.
      if (stored.status == usUnmodified) {
        row.old = stored.values;
        row.status = usModified;
      }
      stored = std::move(row);
      cascade_link(before, stored);
    }
  }
  state_ = dsBrowse;
  rebuild_view();
  auto it = std::find(view_.begin(), view_.end(), index);
  // A posted row that the view no longer shows (for example a detail whose link no longer matches)
  // leaves the position at the first row.
  pos_ = it == view_.end() ? 0 : static_cast<size_t>(it - view_.begin());
  eof_ = bof_ = view_.empty();
  // Without cached updates the change is written at once; a failed write undoes every pending
  // change and throws.
  if (!cached_updates_ && connection_ != nullptr) apply_now();
  after_move();
}

// A changed master key moves its detail rows with it.
void Query::cascade_link(const Row& before, const Row& after) {
  for (Query* d : details_) {
    if (!d->Active()) continue;
    std::vector<Value> old_key, new_key;
    for (const auto& name : d->master_fields_) {
      int index = FieldByName(name).Index();
      old_key.push_back(before.values[index]);
      new_key.push_back(after.values[index]);
    }
    // Example: a master key 5 changed to 6 retags the detail rows linked to 5 with the key of 6,
    // sets their link fields to 6, and gives them a new sequence number. Rows already deleted keep
    // the old key.
    if (old_key == new_key) continue;
    std::string old_text = detail::key_text(old_key), new_text = detail::key_text(new_key);
    for (Row& r : d->impl_->rows) {
      if (r.link != old_text || r.status == usDeleted) continue;
      r.link = new_text;
      for (size_t k = 0; k < new_key.size() && k < d->detail_fields_.size(); ++k) {
        Field* f = d->FindField(d->detail_fields_[k]);
        if (f == nullptr || r.values[f->Index()] == new_key[k]) continue;
        if (r.status == usUnmodified) {
          r.old = r.values;
          r.status = usModified;
        }
        r.values[f->Index()] = new_key[k];
        r.seq = d->impl_->next_seq++;
      }
    }
  }
}

void Query::Delete() {
  require_active();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (state_ == dsEdit) Cancel();
  Row* row = current_row();
  if (row == nullptr) throw DbError("Cannot delete: the dataset is empty");
  // An appended row never reached the database, so it is removed outright.
  if (row->status == usInserted) {
    impl_->rows.erase(impl_->rows.begin() + static_cast<long>(view_[pos_]));
  } else {
    if (row->status == usUnmodified) row->old = row->values;
    // A modified row falls back to its old values before being deleted, so the deleted row holds
    // what was last read from the database.
    if (row->status == usModified) row->values = row->old;
    row->status = usDeleted;
    row->seq = impl_->next_seq++;
  }
  rebuild_view();
  // Clamps the position when the deleted row was the last one shown.
  if (pos_ >= view_.size() && pos_ > 0) pos_ = view_.size() - 1;
  eof_ = view_.empty();
  if (!cached_updates_ && connection_ != nullptr) apply_now();
  after_move();
}

// Writes the change just made when the query keeps no cache; a failure undoes it and raises.
void Query::apply_now() {
  // max_errors 0 stops at the first failure. The error reported is that of the last row still
  // marked with one.
  if (ApplyUpdates(0) == 0) return;
  RowError error;
  for (const Row& r : impl_->rows)
    if (r.has_error) error = r.error;
  CancelUpdates();
  throw DbError(error.message, error.code);
}

UpdateStatus Query::GetUpdateStatus() const {
  // During an insert the new row exists only in the edit buffer, so the status is given directly.
  if (state_ == dsInsert) return usInserted;
  Row* row = current_row();
  return row != nullptr ? row->status : usUnmodified;
}

const RowError* Query::GetRowError() const {
  Row* row = current_row();
  return row != nullptr && row->has_error ? &row->error : nullptr;
}

bool Query::UpdatesPending() const {
  if (impl_->edit) return true;
  for (const Row& r : impl_->rows)
    if (r.status != usUnmodified) return true;
  return false;
}

void Query::CancelUpdates() {
  Cancel();
  auto& rows = impl_->rows;
  // Inserted rows are dropped, and modified and deleted rows get their old values back; all errors
  // are cleared.
  rows.erase(
      std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.status == usInserted; }),
      rows.end());
  for (Row& r : rows) {
    if (r.status != usUnmodified) r.values = r.old;
    r.old.clear();
    r.status = usUnmodified;
    r.has_error = false;
  }
  if (Active()) {
    rebuild_view();
    pos_ = std::min(pos_, view_.empty() ? 0 : view_.size() - 1);
    eof_ = view_.empty();
  }
}

void Query::CommitUpdates() {
  std::vector<size_t> all;
  for (size_t i = 0; i < impl_->rows.size(); ++i)
    if (impl_->rows[i].status != usUnmodified) all.push_back(i);
  mark_applied(all);
}

void Query::mark_applied(const std::vector<size_t>& rows) {
  std::vector<size_t> doomed;
  for (size_t i : rows) {
    Row& r = impl_->rows[i];
    // Applied deletions leave the buffer. They are erased from the highest index down so that
    // earlier erasures do not shift the indices still to erase.
    if (r.status == usDeleted) doomed.push_back(i);
    r.status = usUnmodified;
    r.old.clear();
    r.has_error = false;
  }
  std::sort(doomed.rbegin(), doomed.rend());
  // The current row is remembered by its index in rows before erasing. SIZE_MAX for an empty view
  // matches no entry, which leaves the position at 0.
  size_t current = view_.empty() ? SIZE_MAX : view_[std::min(pos_, view_.size() - 1)];
  for (size_t i : doomed) impl_->rows.erase(impl_->rows.begin() + static_cast<long>(i));
  if (!Active()) return;
  rebuild_view();
  pos_ = 0;
  for (size_t k = 0; k < view_.size(); ++k)
    if (view_[k] == current) pos_ = k;
  eof_ = view_.empty();
}

void Query::clear_row_errors() {
  for (Row& r : impl_->rows) r.has_error = false;
}

}  // namespace qxb::db
