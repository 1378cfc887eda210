/*
 * Scans SQL text while skipping quoted literals, quoted identifiers and comments, in order to
 * collect and expand !name macros, turn :name parameters into ? placeholders and append a ROWS
 * clause for paging. One scan template drives all of these passes. scanned() keeps macro and
 * parameter results per text in a process-wide cache under a shared mutex, so concurrent lookups
 * read in parallel, and a full cache is emptied at once.
 */
#include "platform/db/sql_scan.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/rtl/text.h"

namespace qxb::db::detail {

namespace {

using text::iequals;
using text::upper;

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Calls `on_code(i)` for every character outside literals, quoted identifiers and comments, and
// `on_other(begin, end)` for each skipped span, so callers can copy it.
template <typename Code, typename Other>
void scan(std::string_view s, Code on_code, Other on_other) {
  // on_code returns the next index to look at, so a callback can consume a whole name in one step.
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char c = s[i];
    if (c == '\'' || c == '"') {
      ++i;
      while (i < s.size()) {
        if (s[i] == c) {
          // A doubled quote stays inside the span, so 'it''s' is a single literal; an unterminated
          // quote runs to the end of the text.
          if (i + 1 < s.size() && s[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      // An unterminated block comment swallows the rest of the text.
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      i = on_code(i);
      continue;
    }
    on_other(start, i);
  }
}

size_t name_end(std::string_view s, size_t from) {
  while (from < s.size() && name_char(s[from])) ++from;
  return from;
}

}  // namespace

std::vector<std::string> find_macros(std::string_view sql) {
  std::vector<std::string> names;
  scan(
      sql,
      [&](size_t i) {
        // Names are kept in order of first appearance and compared case-insensitively, so !Where
        // and !WHERE yield one name with the first spelling.
        if (sql[i] == '!' && i + 1 < sql.size() && name_start(sql[i + 1])) {
          size_t end = name_end(sql, i + 1);
          std::string name(sql.substr(i + 1, end - i - 1));
          bool seen = false;
          for (const auto& n : names) seen = seen || iequals(n, name);
          if (!seen) names.push_back(name);
          return end;
        }
        return i + 1;
      },
      [](size_t, size_t) {});
  return names;
}

std::string expand_macros(std::string_view sql,
                          const std::function<std::string(const std::string&)>& raw_of) {
  std::string out;
  out.reserve(sql.size());
  scan(
      sql,
      [&](size_t i) {
        if (sql[i] == '!' && i + 1 < sql.size() && name_start(sql[i + 1])) {
          size_t end = name_end(sql, i + 1);
          // Every occurrence is replaced by raw_of's text, which is not scanned again; a '!'
          // inside a literal or comment is copied unchanged.
          out += raw_of(std::string(sql.substr(i + 1, end - i - 1)));
          return end;
        }
        out += sql[i];
        return i + 1;
      },
      [&](size_t b, size_t e) { out.append(sql.substr(b, e - b)); });
  return out;
}

ParamText parse_params(std::string_view sql) {
  ParamText result;
  result.sql.reserve(sql.size());
  scan(
      sql,
      [&](size_t i) {
        // A colon right after a letter, digit, '_' or '$' is copied as it is. Names keep their
        // duplicates, one per '?', so :id used twice gives two names.
        bool after_name = i > 0 && name_char(sql[i - 1]);
        if (sql[i] == ':' && !after_name && i + 1 < sql.size() && name_start(sql[i + 1])) {
          size_t end = name_end(sql, i + 1);
          result.names.emplace_back(sql.substr(i + 1, end - i - 1));
          result.sql += '?';
          return end;
        }
        result.sql += sql[i];
        return i + 1;
      },
      [&](size_t b, size_t e) { result.sql.append(sql.substr(b, e - b)); });
  return result;
}

namespace {

class ScanCache {
 public:
  std::shared_ptr<const ScannedSql> get(const std::string& sql) {
    {
      std::shared_lock lock(mutex_);
      auto it = entries_.find(sql);
      if (it != entries_.end()) return it->second;
    }
    // The result is built outside the lock, so two threads may both build it; texts over 64 KiB
    // are never kept.
    auto made = std::make_shared<const ScannedSql>(ScannedSql{find_macros(sql), parse_params(sql)});
    if (sql.size() > kLongestKept) return made;
    std::lock_guard lock(mutex_);
    // Adding past 1024 entries or 8 MiB of text empties the whole cache rather than evicting
    // single entries; bytes_ counts only text lengths.
    if (entries_.size() >= kEntries || bytes_ + sql.size() > kBytes) {
      entries_.clear();
      bytes_ = 0;
    }
    // When another thread inserted the same text meanwhile, its entry stays and this caller gets
    // its own equal copy.
    if (entries_.emplace(sql, made).second) bytes_ += sql.size();
    return made;
  }

 private:
  // Far above the fixed texts of the services; texts with expanded filters come and go.
  static constexpr size_t kEntries = 1024;
  static constexpr size_t kBytes = 8 << 20;
  static constexpr size_t kLongestKept = 64 << 10;
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ScannedSql>> entries_;
  size_t bytes_ = 0;
};

}  // namespace

std::shared_ptr<const ScannedSql> scanned(const std::string& sql) {
  static ScanCache cache;
  return cache.get(sql);
}

bool add_rows_clause(std::string& sql, long skip, long max) {
  std::vector<std::string> words;  // top-level words, upper case
  int depth = 0;
  scan(
      sql,
      [&](size_t i) {
        char c = sql[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // Only names that start a word at parenthesis depth 0 are collected, so words in
        // subqueries do not stop the clause.
        if (name_start(c) && (i == 0 || !name_char(sql[i - 1]))) {
          size_t end = name_end(sql, i);
          if (depth == 0) words.push_back(upper(sql.substr(i, end - i)));
          return end;
        }
        return i + 1;
      },
      [](size_t, size_t) {});
  if (words.empty() || (words[0] != "SELECT" && words[0] != "WITH")) return false;
  // Any of these top-level words means the text already limits or locks its rows, so it is left
  // unchanged and the caller pages the rows itself.
  for (const auto& w : words)
    if (w == "ROWS" || w == "FIRST" || w == "SKIP" || w == "LOCK" || w == "UPDATE" ||
        w == "FETCH" || w == "OFFSET")
      return false;
  // Trailing whitespace and semicolons are stripped so that the appended clause stays inside the
  // statement.
  while (!sql.empty() &&
         (std::isspace(static_cast<unsigned char>(sql.back())) || sql.back() == ';'))
    sql.pop_back();
  // ROWS is 1-based and inclusive: skip 10 and max 5 give ROWS 11 TO 15, and no max gives ROWS 11
  // TO INT64_MAX. A max of 0 returns false, leaving the caller's limit to take nothing.
  long first = skip + 1;
  long last = max < 0 ? -1 : skip + max;
  if (last < 0) {
    sql += "\nROWS " + std::to_string(first) + " TO " + std::to_string(INT64_MAX);
  } else if (max == 0) {
    return false;
  } else {
    sql += "\nROWS " + std::to_string(first) + " TO " + std::to_string(last);
  }
  return true;
}

}  // namespace qxb::db::detail
