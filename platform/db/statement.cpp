#include "platform/db/statement.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/charset.h"
#include "platform/db/status.h"
#include "platform/db/watchdog.h"
#include "platform/rtl/text.h"

namespace qxb::db::detail {

using namespace Firebird;
using text::iequals;

FieldType field_type_of(const Column& c) {
  switch (c.type) {
    case SQL_TEXT:
      return ftFixedChar;
    case SQL_VARYING:
      return ftString;
    case SQL_SHORT:
      return c.scale < 0 ? ftBCD : ftSmallint;
    case SQL_LONG:
      return c.scale < 0 ? ftBCD : ftInteger;
    case SQL_INT64:
      return c.scale < 0 ? (c.scale >= -4 ? ftBCD : ftFMTBcd) : ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return ftFloat;
    case SQL_TYPE_DATE:
      return ftDate;
    case SQL_TYPE_TIME:
      return ftTime;
    case SQL_TIMESTAMP:
      return ftTimeStamp;
    case SQL_BLOB:
      if (c.sub_type != 1) return ftBlob;
      return c.charset == kCsUtf8 ? ftWideMemo : ftMemo;
    case SQL_BOOLEAN:
      return ftBoolean;
    default:
      return ftUnknown;
  }
}

int integer_bits(const Column& c) {
  if (c.type == SQL_SHORT) return 16;
  return c.type == SQL_LONG ? 32 : 64;
}

int char_length(const Column& c) {
  if (c.type != SQL_TEXT && c.type != SQL_VARYING) return 0;
  unsigned per_char = c.charset == kCsUtf8 ? 4 : c.charset == 3 ? 3 : 1;
  return static_cast<int>(c.length / per_char);
}

namespace {

std::vector<Column> describe(ThrowStatusWrapper* st, IMessageMetadata* meta, int charset) {
  std::vector<Column> cols(meta->getCount(st));
  for (unsigned i = 0; i < cols.size(); ++i) {
    Column& c = cols[i];
    c.alias = to_utf8(meta->getAlias(st, i), charset);
    c.field = to_utf8(meta->getField(st, i), charset);
    c.relation = to_utf8(meta->getRelation(st, i), charset);
    c.type = meta->getType(st, i);
    c.sub_type = meta->getSubType(st, i);
    c.length = meta->getLength(st, i);
    c.scale = meta->getScale(st, i);
    c.charset = meta->getCharSet(st, i);
    c.nullable = meta->isNullable(st, i);
  }
  return cols;
}

bool is_text(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

// The most bytes a text parameter's message carries, in the link's character set. A text goes as
// a VARYING whose length the message carries in 16 bits, which the engine widens by its own two
// bytes of length: a longer text would wrap into a short one and be stored cut, not refused. A
// CHAR parameter's text past that goes as a CHAR of its own length, which holds two bytes more.
constexpr size_t kLongestVarying = 32765;
constexpr size_t kLongestFixed = 32767;

size_t longest_text(const Column& c) {
  return c.type == SQL_TEXT ? kLongestFixed : kLongestVarying;
}

// The engine's words for a text too long for its parameter, in characters where it counts them;
// bytes are counted as bytes.
std::string too_long(const Column& c, size_t actual) {
  const size_t expected = is_text(c.type) ? static_cast<size_t>(char_length(c)) : longest_text(c);
  return "string right truncation: expected length " + std::to_string(expected) + ", actual " +
         std::to_string(actual);
}

// Exact conversion of a value to the scaled integer of a column, with a range check.
int64_t scaled(const Value& v, int scale, int64_t min, int64_t max) {
  int64_t n = v.as_decimal(-scale).unscaled;
  if (v.kind() == Value::Kind::Float) n = Value(v.as_double()).as_decimal(-scale).unscaled;
  if (n < min || n > max) throw DbError("Value " + v.as_string() + " is out of range");
  return n;
}

ISC_DATE encode_date(const Date& d) { return util()->encodeDate(d.year, d.month, d.day); }
ISC_TIME encode_time(const Time& t) {
  return util()->encodeTime(t.hour, t.minute, t.second, t.fraction);
}

std::string read_blob(Link& att, ITransaction* tx, ISC_QUAD id) {
  Status st;
  IBlob* blob = att.raw()->openBlob(&st.w, tx, &id, 0, nullptr);
  std::string data;
  char buf[32768];
  try {
    for (;;) {
      unsigned got = 0;
      int rc = blob->getSegment(&st.w, sizeof buf, buf, &got);
      if (rc == IStatus::RESULT_NO_DATA) break;
      data.append(buf, got);
    }
    blob->close(&st.w);
  } catch (...) {
    blob->release();
    throw;
  }
  return data;
}

ISC_QUAD write_blob(Link& att, ITransaction* tx, std::string_view data) {
  Status st;
  ISC_QUAD id;
  IBlob* blob = att.raw()->createBlob(&st.w, tx, &id, 0, nullptr);
  try {
    for (size_t pos = 0; pos < data.size(); pos += 32768) {
      size_t n = std::min<size_t>(32768, data.size() - pos);
      blob->putSegment(&st.w, static_cast<unsigned>(n), data.data() + pos);
    }
    blob->close(&st.w);
  } catch (...) {
    blob->release();
    throw;
  }
  return id;
}

}  // namespace

Statement::Statement(Link& att, ITransaction* tx, const std::string& sql)
    : att_(att), sql_(sql), prepared_at_(SteadyClock::now()) {
  att.watched([&] {
    Status st;
    try {
      std::string text = from_utf8(sql, att.charset());
      stmt_ =
          att.raw()->prepare(&st.w, tx, 0, text.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
      att.note_answer(prepared_at_);
      unsigned type = stmt_->getType(&st.w);
      is_select_ = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
      is_ddl_ = type == isc_info_sql_stmt_ddl || type == isc_info_sql_stmt_start_trans ||
                type == isc_info_sql_stmt_commit || type == isc_info_sql_stmt_rollback ||
                type == isc_info_sql_stmt_set_generator || type == isc_info_sql_stmt_savepoint;
      in_meta_ = stmt_->getInputMetadata(&st.w);
      out_meta_ = stmt_->getOutputMetadata(&st.w);
      inputs_ = describe(&st.w, in_meta_, att.charset());
      outputs_ = describe(&st.w, out_meta_, att.charset());
      out_buffer_.resize(out_meta_->getMessageLength(&st.w));
      for (unsigned i = 0; i < outputs_.size(); ++i)
        out_offsets_.push_back(
            {out_meta_->getOffset(&st.w, i), out_meta_->getNullOffset(&st.w, i)});
      for (size_t i = 0; i < outputs_.size() && distinct_aliases_; ++i)
        for (size_t j = 0; j < i && distinct_aliases_; ++j)
          distinct_aliases_ = !iequals(outputs_[i].alias, outputs_[j].alias);
    } catch (const FbException& e) {
      att.note_error(first_code(e.getStatus()->getErrors()));
      release_handles();
      rethrow(e, att_.charset());
    }
  });
  values_.resize(inputs_.size());
}

Statement::~Statement() { release_handles(); }

int Statement::output_named(std::string_view alias, size_t hint) const {
  if (distinct_aliases_ && hint < outputs_.size() && iequals(outputs_[hint].alias, alias))
    return static_cast<int>(hint);
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (iequals(outputs_[i].alias, alias)) return static_cast<int>(i);
  return -1;
}

void Statement::close_cursor() {
  if (cursor_ == nullptr) return;
  CallGuard guard(att_);
  // Its own status: this also runs when a kept statement is freed, which may be after this
  // thread's call_status() is gone (a pool freed at exit).
  Status st;
  try {
    cursor_->close(&st.w);
  } catch (const FbException&) {
    cursor_->release();
  }
  cursor_ = nullptr;
}

void Statement::reset() {
  close_cursor();
  std::fill(values_.begin(), values_.end(), Value());
  texts_.clear();  // a long text's buffer goes with its run, not with the kept statement
  names_.clear();
  ran_ = false;
  fetched_ = false;
}

bool Statement::has_blob_inputs() const {
  for (const auto& c : inputs_)
    if (c.type == SQL_BLOB) return true;
  return false;
}

void Statement::release_handles() {
  CallGuard guard(att_);
  Status st;
  close_cursor();
  if (bound_meta_ != nullptr) bound_meta_->release();
  if (in_meta_ != nullptr) in_meta_->release();
  if (out_meta_ != nullptr) out_meta_->release();
  bound_meta_ = in_meta_ = out_meta_ = nullptr;
  if (stmt_ != nullptr) {
    try {
      stmt_->free(&st.w);
    } catch (const FbException&) {
      stmt_->release();
    }
    stmt_ = nullptr;
  }
}

// The input message: the described layout with each text value sent as VARYING of its own length.
// The layout of the previous run is kept, and built again only when a value's length or kind
// changes (a lookup by key sends the same layout every time).
IMessageMetadata* Statement::fill_input(ITransaction* tx) {
  ThrowStatusWrapper& st = call_status();
  texts_.resize(inputs_.size());
  layout_.resize(inputs_.size());
  bool same = bound_meta_ != nullptr;
  for (unsigned i = 0; i < inputs_.size(); ++i) {
    const Column& c = inputs_[i];
    const Value& v = values_[i];
    texts_[i].clear();
    unsigned shape = 0;  // described type
    if (!v.is_null() && (is_text(c.type) || c.type == SQL_NULL)) {
      const std::optional<std::string_view> raw = v.raw_bytes();
      const bool bytes = raw.has_value();
      try {
        if (bytes) {
          if (raw->size() > longest_text(c)) throw DbError(too_long(c, raw->size()));
          texts_[i] = *raw;
        } else {
          // Each character takes a byte at least in any set: a text of more characters than the
          // parameter takes is refused before it is converted.
          const std::string other = v.kind() == Value::Kind::Text ? "" : v.as_string();
          const std::string& utf8 = v.kind() == Value::Kind::Text ? v.text() : other;
          const size_t characters = utf8_length(utf8);
          if (characters > longest_text(c)) throw DbError(too_long(c, characters));
          texts_[i] = from_utf8(utf8, att_.charset());
          if (texts_[i].size() > longest_text(c)) throw DbError(too_long(c, characters));
        }
      } catch (const DbError& e) {
        // layout_ no longer describes bound_meta_: the next run builds its own.
        if (bound_meta_ != nullptr) bound_meta_->release();
        bound_meta_ = nullptr;
        std::string name = i < names_.size() ? names_[i] : std::to_string(i + 1);
        throw DbError("Parameter [" + name + "]: " + e.what());
      }
      const bool fixed = texts_[i].size() > kLongestVarying;
      shape = static_cast<unsigned>(std::max<size_t>(1, texts_[i].size())) * 4 +
              (fixed ? kShapeFixed : 0) + (bytes ? kShapeBytes : 0);
    }
    if (layout_[i] != shape) same = false;
    layout_[i] = shape;
  }
  if (!same) {
    if (bound_meta_ != nullptr) bound_meta_->release();
    bound_meta_ = nullptr;
    IMetadataBuilder* builder = in_meta_->getBuilder(&st);
    IMessageMetadata* meta = nullptr;
    try {
      for (unsigned i = 0; i < inputs_.size(); ++i) {
        if (layout_[i] == 0) continue;
        builder->setType(&st, i, (layout_[i] & kShapeFixed) != 0 ? SQL_TEXT : SQL_VARYING);
        builder->setLength(&st, i, layout_[i] / 4);
        builder->setCharSet(&st, i, (layout_[i] & kShapeBytes) != 0 ? kCsOctets : att_.charset());
      }
      meta = builder->getMetadata(&st);
      in_offsets_.clear();
      for (unsigned i = 0; i < inputs_.size(); ++i)
        in_offsets_.push_back(
            {meta->getOffset(&st, i), meta->getNullOffset(&st, i), meta->getType(&st, i) & ~1u});
      in_buffer_.assign(meta->getMessageLength(&st), 0);
    } catch (...) {
      builder->release();
      if (meta != nullptr) meta->release();
      throw;
    }
    builder->release();
    bound_meta_ = meta;  // only a complete layout is kept
  } else {
    std::fill(in_buffer_.begin(), in_buffer_.end(), 0);
  }
  for (unsigned i = 0; i < inputs_.size(); ++i) {
    const Column& c = inputs_[i];
    const Value& v = values_[i];
    auto* null_flag = reinterpret_cast<short*>(&in_buffer_[in_offsets_[i].null_flag]);
    *null_flag = v.is_null() ? -1 : 0;
    if (v.is_null()) continue;
    try {
      write_input(tx, in_offsets_[i].type, c, v, texts_[i], &in_buffer_[in_offsets_[i].value]);
    } catch (const DbError& e) {
      std::string name = i < names_.size() ? names_[i] : std::to_string(i + 1);
      throw DbError("Parameter [" + name + "]: " + e.what(), e.code());
    }
  }
  return bound_meta_;
}

void Statement::write_input(ITransaction* tx, unsigned type, const Column& c, const Value& v,
                            const std::string& text, unsigned char* p) {
  {
    switch (type) {
      case SQL_VARYING: {
        // fill_input refused every text longer than kLongestVarying: its length fits.
        auto len = static_cast<uint16_t>(text.size());
        std::memcpy(p, &len, 2);
        std::memcpy(p + 2, text.data(), len);
        break;
      }
      case SQL_TEXT:  // described with the text's own length
        std::memcpy(p, text.data(), text.size());
        break;
      case SQL_SHORT: {
        auto n = static_cast<int16_t>(scaled(v, c.scale, INT16_MIN, INT16_MAX));
        std::memcpy(p, &n, sizeof n);
        break;
      }
      case SQL_LONG: {
        auto n = static_cast<int32_t>(scaled(v, c.scale, INT32_MIN, INT32_MAX));
        std::memcpy(p, &n, sizeof n);
        break;
      }
      case SQL_INT64: {
        int64_t n = scaled(v, c.scale, INT64_MIN, INT64_MAX);
        std::memcpy(p, &n, sizeof n);
        break;
      }
      case SQL_FLOAT: {
        // A finite value past the largest float has none to become (converting it is undefined).
        const double d = v.as_double();
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
          throw DbError("Value " + v.as_string() + " is out of range");
        }
        const auto f = static_cast<float>(d);
        std::memcpy(p, &f, sizeof f);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double d = v.as_double();
        std::memcpy(p, &d, sizeof d);
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d = encode_date(v.as_date());
        std::memcpy(p, &d, sizeof d);
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME t = encode_time(v.as_time());
        std::memcpy(p, &t, sizeof t);
        break;
      }
      case SQL_TIMESTAMP: {
        DateTime dt = v.as_datetime();
        ISC_TIMESTAMP ts{encode_date(dt.date), encode_time(dt.time)};
        std::memcpy(p, &ts, sizeof ts);
        break;
      }
      case SQL_BOOLEAN:
        *p = v.as_bool() ? 1 : 0;
        break;
      case SQL_BLOB: {
        // Bytes go from where they lie: an upload is not copied again on its way in.
        const std::optional<std::string_view> raw = v.raw_bytes();
        const std::string converted = raw               ? std::string()
                                      : c.sub_type != 1 ? v.as_string()
                                                        : from_utf8(v.as_string(), att_.charset());
        ISC_QUAD id = write_blob(att_, tx, raw ? *raw : std::string_view(converted));
        std::memcpy(p, &id, sizeof id);
        break;
      }
      default:
        throw DbError("Parameter type " + std::to_string(type) + " is not supported");
    }
  }
}

int64_t Statement::execute(ITransaction* tx) {
  const SteadyClock::time_point asked = SteadyClock::now();
  return att_.watched([&]() -> int64_t {
    ThrowStatusWrapper& st = call_status();
    try {
      IMessageMetadata* meta = nullptr;
      try {
        meta = fill_input(tx);
      } catch (const FbException& e) {
        rethrow(e, att_.charset());
      }
      if (is_select_) {
        close_cursor();
        cursor_ = stmt_->openCursor(&st, tx, meta, in_buffer_.data(), out_meta_, 0);
        ran_ = true;
        return 0;
      }
      stmt_->execute(&st, tx, meta, in_buffer_.data(), out_meta_,
                     outputs_.empty() ? nullptr : out_buffer_.data());
      ran_ = true;
      const int64_t affected = static_cast<int64_t>(stmt_->getAffectedRecords(&st));
      att_.note_answer(asked);
      return affected;
    } catch (const FbException& e) {
      long code = first_code(e.getStatus()->getErrors());
      att_.note_error(code);
      // A wait for a row that another transaction holds (a lock conflict or time-out, or a key
      // that another transaction wrote) says nothing of the metadata: run again, it would wait as
      // long once more.
      if (reused_ && !ran_ && !is_lock_wait(code) && !is_write_conflict(code)) throw_stale(e);
      rethrow(e, att_.charset());
    }
  });
}

bool Statement::fetch(ITransaction* tx, std::vector<Value>& row) {
  return att_.watched([&] {
    ThrowStatusWrapper& st = call_status();
    bool first = !fetched_;
    fetched_ = true;
    try {
      if (cursor_ == nullptr) return false;
      if (cursor_->fetchNext(&st, out_buffer_.data()) != IStatus::RESULT_OK) {
        cursor_->close(&st);
        cursor_ = nullptr;
        return false;
      }
      read_row(tx, row);
      return true;
    } catch (const FbException& e) {
      att_.note_error(first_code(e.getStatus()->getErrors()));
      if (reused_ && first) throw_stale(e);
      rethrow(e, att_.charset());
    }
  });
}

// A kept statement that fails before it answered anything is not trusted again: the objects it
// was prepared against may have changed, and over the network an attachment killed meanwhile
// answers its first use of a kept cursor with "reopen an open cursor" instead of the lost link.
// It runs at most once more, freshly prepared (a failed statement has undone its own work).
void Statement::throw_stale(const FbException& e) {
  stale_ = true;
  throw StaleStatement(
      error_of(text_of(e, att_.charset()), e.getStatus()->getErrors(), att_.charset()));
}

void Statement::singleton_row(ITransaction* tx, std::vector<Value>& row) {
  att_.watched([&] {
    try {
      read_row(tx, row);
    } catch (const FbException& e) {
      rethrow(e, att_.charset());
    }
  });
}

void Statement::read_row(ITransaction* tx, std::vector<Value>& row) {
  row.resize(outputs_.size());
  for (unsigned i = 0; i < outputs_.size(); ++i) {
    const Column& c = outputs_[i];
    const unsigned char* base = out_buffer_.data();
    short null_flag;
    std::memcpy(&null_flag, base + out_offsets_[i].null_flag, sizeof null_flag);
    if (null_flag != 0) {
      row[i] = Value();
      continue;
    }
    const unsigned char* p = base + out_offsets_[i].value;
    switch (c.type) {
      case SQL_TEXT:
      case SQL_VARYING: {
        const char* text = reinterpret_cast<const char*>(p);
        size_t len = c.length;
        if (c.type == SQL_VARYING) {
          uint16_t l;
          std::memcpy(&l, p, 2);
          len = l;
          text += 2;
        } else {
          while (len > 0 && text[len - 1] == ' ') --len;
        }
        std::string_view raw(text, len);
        if (c.charset == kCsOctets)
          row[i] = Bytes{std::string(raw)};
        else
          row[i] = to_utf8(raw, c.charset);
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        int64_t n = 0;
        if (c.type == SQL_SHORT) {
          int16_t s;
          std::memcpy(&s, p, 2);
          n = s;
        } else if (c.type == SQL_LONG) {
          int32_t l;
          std::memcpy(&l, p, 4);
          n = l;
        } else {
          std::memcpy(&n, p, 8);
        }
        if (c.scale < 0)
          row[i] = Decimal{n, -c.scale};
        else
          row[i] = n;
        break;
      }
      case SQL_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        row[i] = static_cast<double>(f);
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double d;
        std::memcpy(&d, p, 8);
        row[i] = d;
        break;
      }
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts{0, 0};
        if (c.type == SQL_TIMESTAMP) std::memcpy(&ts, p, sizeof ts);
        if (c.type == SQL_TYPE_DATE) std::memcpy(&ts.timestamp_date, p, 4);
        if (c.type == SQL_TYPE_TIME) std::memcpy(&ts.timestamp_time, p, 4);
        unsigned y, mo, d, h, mi, s, f;
        util()->decodeDate(ts.timestamp_date, &y, &mo, &d);
        util()->decodeTime(ts.timestamp_time, &h, &mi, &s, &f);
        Date date{int(y), int(mo), int(d)};
        Time time{int(h), int(mi), int(s), int(f)};
        if (c.type == SQL_TYPE_DATE)
          row[i] = date;
        else if (c.type == SQL_TYPE_TIME)
          row[i] = time;
        else
          row[i] = DateTime{date, time};
        break;
      }
      case SQL_BOOLEAN:
        row[i] = *p != 0;
        break;
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        std::string data = read_blob(att_, tx, id);
        if (c.sub_type == 1)
          row[i] = to_utf8(data, att_.charset());
        else
          row[i] = Bytes{std::move(data)};
        break;
      }
      default:
        throw DbError("Column " + c.alias + " has a type this data layer does not read");
    }
  }
}
}  // namespace qxb::db::detail
