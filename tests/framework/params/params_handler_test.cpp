// GCC 12 reports uninitialized std::function members inside libstdc++'s <regex> when it inlines
// the matcher; the report is wrong and sits in the library's own code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "framework/params/Request.Params.h"
#include "framework/params/param_values.h"
#include "platform/db/error.h"
#include "tests/framework/params/test_support.h"

namespace qxb {
namespace {

using testing::bound_params;
using testing::expanded_sql;
using testing::MapDictionary;
using Params = std::map<std::string, db::Value>;

// allowed_statement expects exactly "select * from T" followed only by generated clauses, so every
// hostile request starts from this text.
constexpr const char* kBase = "select * from T !filters !sort";

// Every handler built here reads its stored filters, attributes and descriptions from dictionary_
// through the maker.
class ParamsHandlerTest : public ::testing::Test {
 protected:
  ParamsHandlerTest() {
    // ATIVOS has no "?", so it takes no value; giving it one makes the statement fail with DbError
    // in the commands test.
    dictionary_->sql["ATIVOS"] = "T.ATIVO = 'S'";
    // The "?" is where the operator and its parameter go, for example "T.NOME   like '%' ||
    // :COMMAND_0 || '%'" for "c".
    dictionary_->sql["NOME"] = "T.NOME ?";
    dictionary_->attributes["NOME"] = "NOME";
    // "Ativos" is the text the filter description shows for this command.
    dictionary_->descriptions["ATIVOS"] = "Ativos";
    query_.SQL().SetText(kBase);
  }

  // Runs every key of `params` through HandlerParams on the test query.
  void handle(TQueryParams params) {
    // The map is kept in the fixture because the handler works on the map it was given: the
    // per-query sort test reads it back after the handler has changed it.
    params_ = std::move(params);
    handler_->Query(query_).QueryParams(params_).HandlerParams();
  }

  std::shared_ptr<MapDictionary> dictionary_ = std::make_shared<MapDictionary>();
  std::shared_ptr<IParamsHandler> handler_ = TParamsHandler::New(testing::maker_of(dictionary_));
  // The name qryPesquisa is the prefix that per-query sort entries are matched against.
  db::Query query_{nullptr, "qryPesquisa"};
  TQueryParams params_;
};

// Accepted: a letter or underscore, then letters, digits, '_' or '$', with at most one alias
// prefix. Any blank, function, operator, quote, comment mark, accented letter or extra dot is
// rejected.
TEST(ColumnReference, OnlyIdentifiersAndAliasDotIdentifier) {
  for (const char* good : {"NOME", "T.NOME", "_x", "a1", "RDB$RELATIONS", "t1.c_2$", "_._"})
    EXPECT_TRUE(is_column_reference(good)) << good;
  for (const char* bad :
       {"",       " ",      "NOME ",    " NOME",    "upper(NOME)", "T..NOME", "A.B.C",
        "1=1",    "1A",     "$A",       ".A",       "A.",          "NOME;",   "N'X",
        "N\"X",   "NOME--", "NOME/**/", "NO ME",    "NOMÉ",        "T.1A",    "A:B",
        "NOME\n", "A-B",    "A+B",      "!filters", "NOME,eq"})
    EXPECT_FALSE(is_column_reference(bad)) << bad;
}

// Also used by the commands test, where the first member holds the "commands" text.
struct FieldsCase {
  std::string fields;
  std::string filters;  // the macro's text afterwards
  Params bound;
};

TEST_F(ParamsHandlerTest, FieldsEntriesRangeMergeAndSkippedEntries) {
  // The macro opens with "where" and two blanks, and each parameter is named after the column
  // without its alias plus the index of its condition in the output. A bare name binds nothing,
  // and an empty operator acts as "yeq". Equal ge/le or gt/lt bounds merge into one "=" placed at
  // the later entry (A_0, B_1, ANO_2). A third entry leaves one condition unmerged, and names
  // differing in case never merge.
  const std::vector<FieldsCase> cases = {
      {"", "", {}},
      {";", "", {}},
      {"NOME,eq,X", "where  NOME = :NOME_0", {{"NOME_0", "X"}}},
      {"NOME,eq,X;", "where  NOME = :NOME_0", {{"NOME_0", "X"}}},
      {"NOME", "where  NOME = :NOME_0", {}},
      {"NOME,", "", {}},  // the empty operator text is "yeq", which needs a value
      {"NOME,,2024", "where  extract(year from NOME) = :NOME_0", {{"NOME_0", int64_t{2024}}}},
      {"T.NOME,c,ab;CODIGO,seq,1,2",
       "where  T.NOME  like '%' || :NOME_0 || '%' and CODIGO  in (:CODIGO_1_0, :CODIGO_1_1) ",
       {{"NOME_0", "ab"}, {"CODIGO_1_0", "1"}, {"CODIGO_1_1", "2"}}},
      {"ANO,ge,2020;ANO,le,2020", "where  ANO = :ANO_0", {{"ANO_0", "2020"}}},
      {"ANO,le,2020;ANO,ge,2020", "where  ANO = :ANO_0", {{"ANO_0", "2020"}}},
      {"ANO,ge,2020,x;ANO,le,2020", "where  ANO = :ANO_0", {{"ANO_0", "2020"}}},
      {"A,eq,1;ANO,ge,5;B,eq,2;ANO,le,5",
       "where  A = :A_0 and B = :B_1 and ANO = :ANO_2",
       {{"A_0", "1"}, {"B_1", "2"}, {"ANO_2", "5"}}},
      {"X,ge,5;X,le,5;X,ge,5", "where  X >= :X_0 and X = :X_1", {{"X_0", "5"}, {"X_1", "5"}}},
      {"ANO,ge,5;ANO,le,6",
       "where  ANO >= :ANO_0 and ANO <= :ANO_1",
       {{"ANO_0", "5"}, {"ANO_1", "6"}}},
      // Pages send a single value as an open range with equal bounds too.
      {"ANO,gt,2020;ANO,lt,2020", "where  ANO = :ANO_0", {{"ANO_0", "2020"}}},
      {"X,gt,5;X,lt,5;X,gt,5", "where  X > :X_0 and X = :X_1", {{"X_0", "5"}, {"X_1", "5"}}},
      {"ANO,ge,2020;ano,le,2020",
       "where  ANO >= :ANO_0 and ano <= :ano_1",
       {{"ANO_0", "2020"}, {"ano_1", "2020"}}},
      {"upper(NOME),eq,X;T.NOME,eq,Y", "where  T.NOME = :NOME_0", {{"NOME_0", "Y"}}},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.fields);
    // A new query and handler per case make parameter numbering start again at 0.
    db::Query query;
    query.SQL().SetText("select * from T !filters");
    TQueryParams params{{"fields", c.fields}};
    TParamsHandler::New()->Query(query).QueryParams(params).HandlerParamsFields();
    EXPECT_EQ(query.MacroByName("filters").raw, c.filters);
    EXPECT_EQ(bound_params(query), c.bound);
  }
}

// The expected RecsMax, RowsetSize and RecsSkip after SetPagination.
struct PageCase {
  TQueryParams params;
  int max;
  int rowset;
  int skip;
};

TEST_F(ParamsHandlerTest, PaginationFromLimitOffsetAndIgnorePagination) {
  // Defaults are 50, 50 and 0. Only an exact "S" ignores pagination, even when a limit is given. A
  // limit or offset that is not entirely digits falls back to the default, and key names are
  // case-sensitive, so "Limit" is ignored.
  const std::vector<PageCase> cases = {
      {{}, 50, 50, 0},
      {{{"ignore-pagination", "S"}}, -1, 7, -1},
      {{{"ignore-pagination", "S"}, {"limit", "10"}}, -1, 7, -1},
      {{{"ignore-pagination", "s"}}, 50, 50, 0},
      {{{"ignore-pagination", "N"}}, 50, 50, 0},
      {{{"ignore-pagination", ""}}, 50, 50, 0},
      {{{"limit", "abc"}}, 50, 50, 0},
      {{{"limit", "10"}, {"offset", "20"}}, 10, 10, 20},
      {{{"limit", " "}, {"offset", " "}}, 50, 50, 0},
      {{{"limit", "10x"}, {"offset", "x"}}, 50, 50, 0},
      {{{"Limit", "10"}}, 50, 50, 0},
  };
  for (const PageCase& c : cases) {
    db::Query query;
    // Preset to -1, 7 and -1 so the test can tell which fields SetPagination writes; a surviving 7
    // shows that ignoring pagination leaves RowsetSize alone.
    query.Fetch().RecsMax = -1;
    query.Fetch().RowsetSize = 7;
    query.Fetch().RecsSkip = -1;
    TQueryParams params = c.params;
    TParamsHandler::New()->Query(query).QueryParams(params).SetPagination();
    EXPECT_EQ(query.Fetch().RecsMax, c.max);
    EXPECT_EQ(query.Fetch().RowsetSize, c.rowset);
    EXPECT_EQ(query.Fetch().RecsSkip, c.skip);
  }
}

TEST_F(ParamsHandlerTest, SortEntries) {
  // Entries are split on ';' and each is a column reference with an optional lowercase ",asc" or
  // ",desc". A malformed entry is dropped on its own, and if none remain the macro is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"T.NOME,desc;CODIGO", "order by T.NOME desc, CODIGO"},
      {"NOME,asc;", "order by NOME asc"},
      {"NOME desc", ""},
      {"NOME,ASC", ""},
      {"NOME,asc,x", ""},
      {"NOME,asc,", ""},
      {"NOME,desc nulls first", ""},
      {"upper(NOME),asc;CODIGO,desc", "order by CODIGO desc"},
      {"", ""},
  };
  for (const auto& [sort, expected] : cases) {
    db::Query query;
    query.SQL().SetText("select * from T !sort");
    TQueryParams params{{"sort", sort}};
    TParamsHandler::New()->Query(query).QueryParams(params).HandlerParamsSort();
    EXPECT_EQ(query.MacroByName("sort").raw, expected) << sort;
  }
}

TEST_F(ParamsHandlerTest, PerQuerySortTakesOnlyItsEntriesAndLeavesTheRest) {
  db::Query count(nullptr, "qryRecordCount");
  count.SQL().SetText("select count(*) from T !sort");
  // The query-name prefix matches case-insensitively (QRYPESQUISA) and is stripped. Taken entries
  // are removed from the map's "sort" value, and the rest are left for other queries.
  params_ = {{"sort", "qryPesquisa.NOME,desc;qryRecordCount.COUNT;QRYPESQUISA.CODIGO"}};
  handler_->Query(query_).QueryParams(params_).HandlerParamsSortByQueryName();
  EXPECT_EQ(query_.MacroByName("sort").raw, "order by NOME desc, CODIGO");
  EXPECT_EQ(params_["sort"], "qryRecordCount.COUNT");
  handler_->Query(count).HandlerParamsSortByQueryName();
  EXPECT_EQ(count.MacroByName("sort").raw, "order by COUNT");
  EXPECT_EQ(params_["sort"], "");

  // "qryPesquisaX" names no query here, so the earlier ordering stays and the entry remains in the
  // map.
  params_ = {{"sort", "qryPesquisaX.NOME"}};
  handler_->Query(query_).HandlerParamsSortByQueryName();
  EXPECT_EQ(query_.MacroByName("sort").raw, "order by NOME desc, CODIGO");
  EXPECT_EQ(params_["sort"], "qryPesquisaX.NOME");
}

TEST_F(ParamsHandlerTest, CommandsApplyStoredFilters) {
  // Command names are looked up case-sensitively, so "ativos" matches nothing. Parameters are
  // named COMMAND_ plus the entry's index, which makes the begin entry after ATIVOS COMMAND_1.
  // Unknown or blank names add nothing.
  const std::vector<FieldsCase> cases = {
      {"ATIVOS", "where  T.ATIVO = 'S'", {}},
      {"ATIVOS;", "where  T.ATIVO = 'S'", {}},
      {"NOME,c,ban", "where  T.NOME   like '%' || :COMMAND_0 || '%'", {{"COMMAND_0", "ban"}}},
      {"ATIVOS;NOME,begin,B",
       "where  T.ATIVO = 'S' and T.NOME   like :COMMAND_1 || '%'",
       {{"COMMAND_1", "B"}}},
      {"DESCONHECIDO,eq,1", "", {}},
      {",eq,1", "", {}},
      {" ,eq,1", "", {}},
      {"", "", {}},
      {"ativos", "", {}},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.fields);
    db::Query query;
    query.SQL().SetText("select * from T !filters");
    TQueryParams params{{"commands", c.fields}};
    TParamsHandler::New(testing::maker_of(dictionary_))
        ->Query(query)
        .QueryParams(params)
        .HandlerParamsCommands();
    EXPECT_EQ(query.MacroByName("filters").raw, c.filters);
    EXPECT_EQ(bound_params(query), c.bound);
  }
  db::Query query;
  query.SQL().SetText(kBase);
  // ATIVOS's stored text has no "?", so the value has no parameter to go to and the handler throws
  // DbError.
  TQueryParams params{{"commands", "ATIVOS,eq,S"}};
  auto handler = TParamsHandler::New(testing::maker_of(dictionary_));
  EXPECT_THROW(handler->Query(query).QueryParams(params).HandlerParamsCommands(), db::DbError);
}

TEST_F(ParamsHandlerTest, NoQueryKeysChangeNothing) {
  // "FIELDS" and "Sort" do not match the lowercase keys, so both macros expand to nothing, leaving
  // the two blanks where they stood.
  handle({{"FIELDS", "NOME,eq,1"}, {"Sort", "NOME"}});
  EXPECT_EQ(expanded_sql(query_), "select * from T  ");
  EXPECT_TRUE(query_.Params().empty());
  EXPECT_EQ(handler_->GetFilterDescription(), "");
}

TEST_F(ParamsHandlerTest, CallbackRunsBetweenFiltersAndSortAndNamesStayUniqueAcrossQueries) {
  std::string seen;
  params_ = {{"fields", "NOME,eq,A"}, {"commands", "ATIVOS"}, {"sort", "NOME"}};
  // The callback receives the same map that was passed in, and it sees the statement after filters
  // and commands but before the ordering is added.
  handler_->Query(query_).QueryParams(params_).HandlerParams(
      [&](TQueryParams& params, db::Query& query) {
        EXPECT_EQ(&params, &params_);
        seen = expanded_sql(query);
      });
  EXPECT_EQ(seen, "select * from T where  NOME = :NOME_0 and T.ATIVO = 'S' ");
  EXPECT_EQ(expanded_sql(query_),
            "select * from T where  NOME = :NOME_0 and T.ATIVO = 'S' order by NOME");

  db::Query count;
  count.SQL().SetText("select count(*) from T !filters");
  // No QueryParams call: the second query reuses the keys already given. Its parameter numbering
  // continues from the first query's run, giving NOME_3 instead of NOME_0.
  handler_->Query(count).HandlerParamsFields().HandlerParamsCommands();
  EXPECT_EQ(expanded_sql(count), "select count(*) from T where  NOME = :NOME_3 and T.ATIVO = 'S'");
  EXPECT_EQ(bound_params(count), (Params{{"NOME_3", "A"}}));
}

TEST_F(ParamsHandlerTest, DescriptionSwitchIsThePresenceOfItsKey) {
  // Without the description key the text stays empty, even when filters apply.
  handle({{"fields", "NOME,eq,A"}, {"commands", "ATIVOS"}});
  EXPECT_EQ(handler_->GetFilterDescription(), "");
  // The key's presence alone switches the description on, even with an empty value; parts are
  // joined with ", ".
  handle({{"fields", "NOME,eq,B"}, {"commands", "ATIVOS"}, {"x-generate-filter-description", ""}});
  EXPECT_EQ(handler_->GetFilterDescription(), "NOME igual a B, Ativos");
}

// Hostile entries through "fields", "sort" and "commands". Whatever they hold, the statement may
// only become the base text followed by conditions and orderings of the allowed forms, whose
// only request text is a column reference; every value stays a bound parameter.
const std::vector<std::string> kHostileFields = {
    "NOME,eq,x' or '1'='1",
    "NOME,eq,1) or (1=1",
    "NOME,eq,:NOME_0",
    "NOME,eq,!sort",
    "NOME' or '1'='1,eq,x",
    "NOME = NOME or 1,eq,1",
    "1=1,eq,1",
    "1=1",
    "NOME;DROP TABLE T,eq,1",
    "NOME--,eq,1",
    "NOME/*,eq,*/1",
    "NOME,eq,1;--",
    "upper(NOME),eq,X",
    "(select first 1 NOME from U),eq,1",
    "NOME union select * from U,eq,1",
    "T..NOME,eq,1",
    "A.B.C,eq,1",
    "NOME ,eq,1",
    " NOME,eq,1",
    "NOME\n,eq,1",
    "NOMÉ,eq,1",
    "NOME\",eq,1",
    "\"NOME\",eq,1",
    "NOME:X,eq,1",
    std::string(300, 'A') + ",eq,1",
    "NOME," + std::string(5000, '\''),
    "NOME,eq",
    "NOME,gt",
    "NOME,ge;NOME,le",
    "NOME,gap,1",
    "NOME,ngap",
    "NOME,begin",
    "NOME,c",
    "NOME,eeq",
    "NOME,seq",
    "NOME,nseq",
    "NOME,meq",
    "NOME,nnull,1,2,3",
    "NOME,null,x'",
    "NOME,gap,1,2,3",
    "NOME,seq,a',b),(c",
    "NOME,ne,1,2",
    "NOME,EQ,1",
    "NOME,eq or 1=1,1",
    "NOME,c,%' or '1'='1",
    ",eq,1",
    ";;;",
    ",,,",
};

// Sort texts outside the ",asc"/",desc" form or without a plain column reference; none may add
// anything but allowed order items.
const std::vector<std::string> kHostileSorts = {
    "NOME; DROP TABLE T",
    "NOME desc",
    "NOME,desc--",
    "NOME,desc;1=1",
    "(select 1 from U),asc",
    "NOME,asc,desc",
    "NOME,desc nulls first",
    "NOME collate PT_BR",
    "rand()",
    "1",
    "NOME,desc,asc;T.CODIGO,asc",
    "qryPesquisa.NOME;drop",
    "NOME/*,desc*/",
    "NOME,,desc",
    std::string(300, 'B') + ",desc",
};

// Command texts that name no stored filter, give ATIVOS a value, or pair NOME with missing or odd
// values.
const std::vector<std::string> kHostileCommands = {
    "ATIVOS' or '1'='1",
    "ATIVOS;--",
    "NOME,eq,x' or '1'='1",
    "NOME,c,%",
    "NOME,seq,1,2),(3",
    "NOME,gap,1",
    "NOME,gap",
    "NOME,eq",
    "NOME,yeq",
    "ATIVOS,nnull,x",
    "1=1",
    "",
};

// Builds one regex for every permitted statement: the base text, optional conditions joined by
// "and", and an optional "order by" list of column items. Conditions cover comparisons, between,
// the three like forms, null checks, in-lists and month/year extracts, plus the dictionary's fixed
// ATIVOS text and NOME forms. The strings are static, so the regex is compiled only once.
bool allowed_statement(const std::string& sql) {
  static const std::string col = R"([A-Za-z_][A-Za-z0-9_$]*(\.[A-Za-z_][A-Za-z0-9_$]*)?)";
  static const std::string par = R"(:[A-Za-z_][A-Za-z0-9_$]*)";
  static const std::string like = "(not )?like (" + par + " \\|\\| '%'|'%' \\|\\| " + par +
                                  " \\|\\| '%'|'%' \\|\\| " + par + ")";
  static const std::string cond =
      "(" + col + " (=|>|>=|<|<=|<>) " + par + "|" + col + " (not )?between " + par + " and " +
      par + "|" + col + " " + like + "|" + col + " is (not )?null|" + col + " (not )?in \\(" + par +
      "(, " + par + ")*\\)|extract\\((month|year) from " + col + "\\) = " + par +
      "|T\\.ATIVO = 'S'|T\\.NOME " + like + "|T\\.NOME (=|between " + par + " and) " + par +
      "|T\\.NOME (not )?in \\(" + par + "(, " + par + ")*\\))";
  static const std::string item = col + "( (asc|desc))?";
  static const std::regex statement("select \\* from T( where " + cond + "( and " + cond +
                                    ")*)?( order by " + item + "(, " + item + ")*)?");
  // Blanks carry nothing: the forms are compared with single blanks and none at the ends.
  std::string flat;
  // Newlines become blanks, runs of blanks collapse to one and leading blanks are skipped, so the
  // "where" with two blanks compares equal to the single-blank pattern.
  for (char c : sql) {
    if (c == '\n') c = ' ';
    if (c == ' ' && (flat.empty() || flat.back() == ' ')) continue;
    flat += c;
  }
  while (!flat.empty() && flat.back() == ' ') flat.pop_back();
  // regex_match must match the whole text, so anything appended after the allowed clauses fails.
  return std::regex_match(flat, statement);
}

TEST_F(ParamsHandlerTest, HostileEntriesNeverChangeTheStatementBeyondTheAllowedForms) {
  // Each hostile list is sent alone, and the field entries are sent again beside a valid sort and
  // command, so they are also checked mixed with real clauses.
  std::vector<TQueryParams> requests;
  for (const auto& v : kHostileFields) requests.push_back({{"fields", v}});
  for (const auto& v : kHostileSorts) requests.push_back({{"sort", v}});
  for (const auto& v : kHostileCommands) requests.push_back({{"commands", v}});
  for (const auto& v : kHostileFields)
    requests.push_back({{"fields", v}, {"sort", "NOME,desc"}, {"commands", "ATIVOS"}});
  for (const TQueryParams& request : requests) {
    // A map iterates in key order, so combined requests show "commands=ATIVOS" here. Values are
    // cut to 80 characters because some entries run to thousands.
    SCOPED_TRACE(request.begin()->first + "=" + request.begin()->second.substr(0, 80));
    db::Query query;
    query.SQL().SetText(kBase);
    TQueryParams params = request;
    auto handler = TParamsHandler::New(testing::maker_of(dictionary_));
    try {
      // Only these two exceptions end a request as expected; any other exception escapes the loop
      // and gtest reports the test as failed.
      handler->Query(query).QueryParams(params).HandlerParams();
    } catch (const EConvertError&) {
      // A value that is not of the column's type ends the request; the statement never runs.
      continue;
    } catch (const db::DbError&) {
      // A stored filter without "?" given a value: its parameter does not exist.
      continue;
    }
    const std::string sql = expanded_sql(query);
    EXPECT_TRUE(allowed_statement(sql)) << sql.substr(0, 300);
  }
}

}  // namespace
}  // namespace qxb
