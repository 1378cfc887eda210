/*
 * Checks the SQL text scanner. parse_params turns :name parameters into ? markers and lists their
 * names; find_macros and expand_macros handle !name macros; scanned keeps a scan whose result must
 * equal a fresh one; add_rows_clause appends a ROWS clause only to statements it can bound without
 * changing their meaning. Each case runs its text through the function and compares the output
 * with the expected text.
 */
#include "platform/db/sql_scan.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/rtl/text.h"

namespace qxb::db::detail {
namespace {

TEST(SqlScan, ParametersOutsideLiteralsCommentsAndQuotedNames) {
  struct Case {
    std::string sql, expected_sql;
    std::vector<std::string> names;
  };
  // Names keep their case and order. A colon inside a string literal, a double-quoted name, or a
  // line or block comment stays as text and yields no name, and so does a colon followed by a
  // digit (:1).
  const std::vector<Case> cases = {
      {"SELECT * FROM T WHERE A = :a AND B = :B_2",
       "SELECT * FROM T WHERE A = ? AND B = ?",
       {"a", "B_2"}},
      {"SELECT ':x' FROM T WHERE A = :y", "SELECT ':x' FROM T WHERE A = ?", {"y"}},
      {"SELECT 'it''s :x' FROM T", "SELECT 'it''s :x' FROM T", {}},
      {"SELECT \":x\" FROM T", "SELECT \":x\" FROM T", {}},
      {"SELECT 1 -- :x\nFROM T WHERE A = :b", "SELECT 1 -- :x\nFROM T WHERE A = ?", {"b"}},
      {"SELECT /* :x \n :y */ :z FROM T", "SELECT /* :x \n :y */ ? FROM T", {"z"}},
      {"SELECT :a, :A FROM T", "SELECT ?, ? FROM T", {"a", "A"}},
      {"SELECT '12:30' FROM T WHERE X = :1", "SELECT '12:30' FROM T WHERE X = :1", {}},
  };
  for (const auto& c : cases) {
    ParamText p = parse_params(c.sql);
    EXPECT_EQ(p.sql, c.expected_sql) << c.sql;
    EXPECT_EQ(p.names, c.names) << c.sql;
  }
}

TEST(SqlScan, MacrosAreFoundAndExpandedOutsideLiterals) {
  std::string sql =
      "SELECT * FROM T WHERE A != 1 !filters /* !no */ ORDER BY '!no', !SORT !Filters";
  // A != is not a macro. !filters and !Filters count once, with the first spelling kept, while
  // expand_macros replaces both and asks the callback for each.
  EXPECT_EQ(find_macros(sql), (std::vector<std::string>{"filters", "SORT"}));
  std::string expanded = expand_macros(sql, [](const std::string& name) {
    return text::iequals(name, "filters") ? std::string("AND B = :b") : std::string("B");
  });
  EXPECT_EQ(expanded,
            "SELECT * FROM T WHERE A != 1 AND B = :b /* !no */ ORDER BY '!no', B AND B = :b");
}

// The kept scan answers what a fresh scan would, the first time and later, from any thread, for
// texts past the cache's bounds too.
TEST(SqlScan, AKeptScanIsTheFreshScan) {
  std::vector<std::string> texts = {
      "SELECT * FROM T WHERE A = :a !filters ORDER BY '!no', !SORT",
      "SELECT * FROM T WHERE A = :a AND B = :B /* !c :d */ !Filters",
      "SELECT * FROM T WHERE A = :a AND B = :B /* !c :d */ !Filters ",
      "select 'it''s :x' from t where y = :y -- !z",
      "SELECT 1 FROM RDB$DATABASE",
      "",
      "SELECT N FROM T WHERE N IN (" + std::string(70000, ' ') + ":n) !f",
  };
  for (int i = 0; i < 1500; ++i)
    texts.push_back("SELECT " + std::to_string(i) + " FROM T WHERE A = :p" + std::to_string(i) +
                    " !m" + std::to_string(i % 7));
  auto check_all = [&texts] {
    for (const auto& text : texts) {
      const auto kept = scanned(text);
      const ParamText fresh = parse_params(text);
      if (kept->macros != find_macros(text) || kept->params.sql != fresh.sql ||
          kept->params.names != fresh.names) {
        ADD_FAILURE() << "kept scan differs for: " << text.substr(0, 80);
        return;
      }
    }
  };
  // The single-threaded pass runs first, so the four threads that follow look up texts that have
  // already been scanned once.
  check_all();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(check_all);
  for (auto& thread : threads) thread.join();
  const auto first = scanned(texts[0]);
  EXPECT_EQ(first->macros, (std::vector<std::string>{"filters", "SORT"}));
  EXPECT_EQ(first->params.sql, "SELECT * FROM T WHERE A = ? !filters ORDER BY '!no', !SORT");
  EXPECT_EQ(first->params.names, std::vector<std::string>{"a"});
}

TEST(SqlScan, RowsClauseOnlyWhereItIsSafe) {
  struct Case {
    std::string sql;
    long skip, max;
    std::string expected;  // empty: left alone
  };
  // A trailing semicolon is dropped, and ROWS goes on a new line so a trailing -- comment cannot
  // swallow it. With skip 20 and max 10 it reads ROWS 21 TO 30 (skip+1 to skip+max). A FIRST
  // inside a WITH subquery does not stop it. A top-level FIRST or ROWS, FOR UPDATE WITH LOCK,
  // EXECUTE PROCEDURE or a max of 0 leaves the text unchanged and returns false.
  const std::vector<Case> cases = {
      {"SELECT N FROM T ORDER BY N;", 20, 10, "SELECT N FROM T ORDER BY N\nROWS 21 TO 30"},
      {"select n from t -- note", 0, 5, "select n from t -- note\nROWS 1 TO 5"},
      {"WITH X AS (SELECT FIRST 3 N FROM T) SELECT * FROM X", 1, 1,
       "WITH X AS (SELECT FIRST 3 N FROM T) SELECT * FROM X\nROWS 2 TO 2"},
      {"SELECT FIRST 5 N FROM T", 1, 1, ""},
      {"SELECT N FROM T ROWS 5", 1, 1, ""},
      {"SELECT N FROM T FOR UPDATE WITH LOCK", 1, 1, ""},
      {"EXECUTE PROCEDURE P", 1, 1, ""},
      {"SELECT N FROM T", 5, 0, ""},
  };
  for (const auto& c : cases) {
    std::string sql = c.sql;
    bool added = add_rows_clause(sql, c.skip, c.max);
    EXPECT_EQ(added, !c.expected.empty()) << c.sql;
    // When nothing is added, the text must come back exactly as it went in.
    EXPECT_EQ(sql, added ? c.expected : c.sql) << c.sql;
  }
}

}  // namespace
}  // namespace qxb::db::detail
