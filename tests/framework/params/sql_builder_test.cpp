/*
 * Tests how filter conditions become SQL text, bound parameters and readable descriptions.
 * TCondicaoFiltroHelper maps each condition to a short text, a caption and a negation flag.
 * TSQLHandler turns a TFilter into a condition on a db::Query, either appended to the statement or
 * written into a "filters" macro, and binds its values by the declared field type. A
 * FilterDictionary is made lazily through a maker; it supplies captions, stored filter SQL, stored
 * column names and descriptions. Each case builds a fresh query and builder, adds filters, then
 * reads the text back with expanded_sql and the values with bound_params.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/params/ExpressionLanguage.Types.h"
#include "framework/params/Request.Params.SQL.h"
#include "framework/params/param_values.h"
#include "platform/db/error.h"
#include "tests/framework/params/test_support.h"

namespace qxb {
namespace {

using testing::bound_params;
using testing::expanded_sql;
using testing::MapDictionary;
using C = TCondicaoFiltro;
using Params = std::map<std::string, db::Value>;

// Pins each condition's ordinal, text, caption and negation flag in one table. It also pins the
// fallback of FromString: any text outside the table, including a case or whitespace variant,
// reads as ANO_IGUAL.
TEST(CondicaoFiltro, TextsCaptionsAndNegationFollowTheOrdinals) {
  struct Row {
    C value;
    const char* text;
    const char* caption;
    bool negated;
  };
  // Rows must stay in enum order, because the loop compares each value's ordinal with its row
  // index.
  const std::vector<Row> rows = {
      {C::IGUAL, "eq", "Igual", false},
      {C::MAIOR, "gt", "Maior", false},
      {C::MAIOR_IGUAL, "ge", "Maior ou igual", false},
      {C::MENOR, "lt", "Menor", false},
      {C::MENOR_IGUAL, "le", "Menor ou igual", false},
      {C::DIFERENTE, "ne", "Diferente", false},
      {C::INTERVALO, "gap", "Intervalo", false},
      {C::COMECE, "begin", "Que comece", false},
      {C::CONTENHA, "c", "Que contenha", false},
      {C::TERMINE, "eeq", "Que termine", false},
      {C::NAO_NULO, "nnull", "Que não seja nulo", true},
      {C::NULO, "null", "Nulo", false},
      {C::SEQUENCIA, "seq", "Conjunto", false},
      {C::INTERVALO_NAO, "ngap", "Fora do Intervalo", true},
      {C::COMECE_NAO, "nbegin", "Que não comece", true},
      {C::CONTENHA_NAO, "nc", "Que não contenha", true},
      {C::TERMINE_NAO, "neeq", "Que não termine", true},
      {C::SEQUENCIA_NAO, "nseq", "Fora do Conjunto", true},
      {C::MES_IGUAL, "meq", "Mês igual", false},
      {C::ANO_IGUAL, "yeq", "Ano igual", false},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].text);
    EXPECT_EQ(static_cast<size_t>(rows[i].value), i);
    EXPECT_EQ(TCondicaoFiltroHelper::ToString(rows[i].value), rows[i].text);
    EXPECT_EQ(TCondicaoFiltroHelper::Description(rows[i].value), rows[i].caption);
    EXPECT_EQ(TCondicaoFiltroHelper::IsNegated(rows[i].value), rows[i].negated);
    // FromString must invert ToString for every listed text.
    EXPECT_EQ(TCondicaoFiltroHelper::FromString(rows[i].text), rows[i].value);
  }
  // Near misses of real texts: the empty string, upper case, leading or trailing spaces, a longer
  // word and a prefix of "gt".
  for (const char* other : {"", "EQ", " eq", "eq ", "equal", "g"})
    EXPECT_EQ(TCondicaoFiltroHelper::FromString(other), C::ANO_IGUAL) << "'" << other << "'";
}

// One counter serves every call on a builder, so repeating a name still advances it: the second
// "T.NOME" gets NOME_3, not NOME_0. The base is the segment after the first dot, so "A.B.C" yields
// B.
TEST(SQLHandler, MadeNamesTakeThePartAfterTheDotAndOneCounter) {
  TSQLHandler builder;
  EXPECT_EQ(builder.GetMacroName("T.NOME"), "NOME_0");
  EXPECT_EQ(builder.GetMacroName("CODIGO"), "CODIGO_1");
  EXPECT_EQ(builder.GetMacroName("A.B.C"), "B_2");
  EXPECT_EQ(builder.GetMacroName("T.NOME"), "NOME_3");
}

// An empty field_id makes field_name a plain column; "F" makes it a command text in which each "?"
// is replaced by the operator and parameter.
struct FormCase {
  const char* name;
  std::string field_name;
  std::string field_id;
  C condition;
  std::vector<std::string> values;
  // When set, the expected text follows the base statement after a line feed.
  std::string condition_line;  // empty: the filter changes nothing
  Params bound;
};

// Every condition form, on a statement that has its own WHERE so the condition is appended as it
// is made. Without declared fields or a connection every value binds as text, but month and year.
TEST(SQLHandler, ConditionFormsAndTheirParameters) {
  // Expected strings keep their exact spacing, double spaces included. Ranges bind FIRST_VALUE_
  // and SECOND_VALUE_ prefixed names, sets bind one name per value with an index suffix, and month
  // and year bind integers. When a condition gets too few values, the statement and parameters
  // stay unchanged. An equality with no value still writes its condition but binds nothing.
  const std::vector<FormCase> cases = {
      {"eq", "T.COL", "", C::IGUAL, {"x"}, " and T.COL = :M_0", {{"M_0", "x"}}},
      {"eq without value", "T.COL", "", C::IGUAL, {}, " and T.COL = :M_0", {}},
      {"gt", "T.COL", "", C::MAIOR, {"5"}, " and T.COL > :M_0", {{"M_0", "5"}}},
      {"ge", "T.COL", "", C::MAIOR_IGUAL, {"5"}, " and T.COL >= :M_0", {{"M_0", "5"}}},
      {"lt", "T.COL", "", C::MENOR, {"5"}, " and T.COL < :M_0", {{"M_0", "5"}}},
      {"le", "T.COL", "", C::MENOR_IGUAL, {"5"}, " and T.COL <= :M_0", {{"M_0", "5"}}},
      {"ne extra values ignored",
       "T.COL",
       "",
       C::DIFERENTE,
       {"5", "6"},
       " and T.COL <> :M_0",
       {{"M_0", "5"}}},
      {"gap",
       "T.COL",
       "",
       C::INTERVALO,
       {"1", "9"},
       " and T.COL  between :FIRST_VALUE_M_0 and :SECOND_VALUE_M_0",
       {{"FIRST_VALUE_M_0", "1"}, {"SECOND_VALUE_M_0", "9"}}},
      {"ngap",
       "T.COL",
       "",
       C::INTERVALO_NAO,
       {"1", "9"},
       " and T.COL  not  between :FIRST_VALUE_M_0 and :SECOND_VALUE_M_0",
       {{"FIRST_VALUE_M_0", "1"}, {"SECOND_VALUE_M_0", "9"}}},
      {"begin", "T.COL", "", C::COMECE, {"ab"}, " and T.COL  like :M_0 || '%'", {{"M_0", "ab"}}},
      {"nbegin",
       "T.COL",
       "",
       C::COMECE_NAO,
       {"ab"},
       " and T.COL  not  like :M_0 || '%'",
       {{"M_0", "ab"}}},
      {"c",
       "T.COL",
       "",
       C::CONTENHA,
       {"ab"},
       " and T.COL  like '%' || :M_0 || '%'",
       {{"M_0", "ab"}}},
      {"nc",
       "T.COL",
       "",
       C::CONTENHA_NAO,
       {"ab"},
       " and T.COL  not  like '%' || :M_0 || '%'",
       {{"M_0", "ab"}}},
      {"eeq", "T.COL", "", C::TERMINE, {"ab"}, " and T.COL  like '%' || :M_0", {{"M_0", "ab"}}},
      {"neeq",
       "T.COL",
       "",
       C::TERMINE_NAO,
       {"ab"},
       " and T.COL  not  like '%' || :M_0",
       {{"M_0", "ab"}}},
      {"nnull binds nothing", "T.COL", "", C::NAO_NULO, {"1"}, " and T.COL is not null ", {}},
      {"null", "T.COL", "", C::NULO, {}, " and T.COL is null ", {}},
      {"seq",
       "T.COL",
       "",
       C::SEQUENCIA,
       {"a", "b", "c"},
       " and T.COL  in (:M_0_0, :M_0_1, :M_0_2) ",
       {{"M_0_0", "a"}, {"M_0_1", "b"}, {"M_0_2", "c"}}},
      {"nseq",
       "T.COL",
       "",
       C::SEQUENCIA_NAO,
       {"a"},
       " and T.COL  not  in (:M_0_0) ",
       {{"M_0_0", "a"}}},
      {"meq",
       "T.COL",
       "",
       C::MES_IGUAL,
       {"3"},
       " and extract(month from T.COL) = :M_0",
       {{"M_0", int64_t{3}}}},
      {"yeq",
       "T.COL",
       "",
       C::ANO_IGUAL,
       {"2024"},
       " and extract(year from T.COL) = :M_0",
       {{"M_0", int64_t{2024}}}},
      {"command eq", "T.COL ?", "F", C::IGUAL, {"x"}, " and T.COL  = :M_0", {{"M_0", "x"}}},
      {"command without ?", "T.ATIVO = 'S'", "F", C::IGUAL, {}, " and T.ATIVO = 'S'", {}},
      {"command gap",
       "T.COL ?",
       "F",
       C::INTERVALO,
       {"1", "2"},
       " and T.COL   between :FIRST_VALUE_M_0 and :SECOND_VALUE_M_0",
       {{"FIRST_VALUE_M_0", "1"}, {"SECOND_VALUE_M_0", "2"}}},
      {"command nbegin",
       "T.COL ?",
       "F",
       C::COMECE_NAO,
       {"a"},
       " and T.COL   not  like :M_0 || '%'",
       {{"M_0", "a"}}},
      {"command nnull", "T.COL ?", "F", C::NAO_NULO, {}, " and T.COL  is not null", {}},
      {"command null", "T.COL ?", "F", C::NULO, {}, " and T.COL  is null", {}},
      {"command seq",
       "T.COL ?",
       "F",
       C::SEQUENCIA,
       {"1", "2"},
       " and T.COL   in (:M_0_0, :M_0_1) ",
       {{"M_0_0", "1"}, {"M_0_1", "2"}}},
      {"command twice ?",
       "(T.A ? or T.B ?)",
       "F",
       C::MAIOR,
       {"1"},
       " and (T.A  > :M_0 or T.B  > :M_0)",
       {{"M_0", "1"}}},
      {"command with a percent literal",
       "T.NOME like 'A%' and T.COL ?",
       "F",
       C::CONTENHA,
       {"b"},
       " and T.NOME like 'A%' and T.COL   like '%' || :M_0 || '%'",
       {{"M_0", "b"}}},
      {"command meq",
       "T.DIA",
       "F",
       C::MES_IGUAL,
       {"12"},
       " and extract(month from T.DIA) = :M_0",
       {{"M_0", int64_t{12}}}},
      {"gt without value", "T.COL", "", C::MAIOR, {}, "", {}},
      {"gap with one value", "T.COL", "", C::INTERVALO, {"1"}, "", {}},
      {"seq without values", "T.COL", "", C::SEQUENCIA, {}, "", {}},
      {"yeq without value", "T.COL", "", C::ANO_IGUAL, {}, "", {}},
      {"command c without value", "T.COL ?", "F", C::CONTENHA, {}, "", {}},
  };
  // The base already has a WHERE, so each condition opens with " and" rather than a new WHERE.
  const std::string base = "select * from T where 1 = 1";
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty dictionary answers "" for every id, so command forms find no stored column and
    // bind their values as text.
    auto dictionary = std::make_shared<MapDictionary>();
    db::Query query;
    query.SQL().SetText(base);
    // The builder keeps a pointer to the query, so the query must outlive it.
    TSQLHandler builder(&query, testing::maker_of(dictionary));
    TFilter filter;
    filter.FieldName = c.field_name;
    filter.FieldId = c.field_id;
    // A fixed made name keeps every case's parameter as M_0, or derived from it.
    filter.MacroField = "M_0";
    filter.Condition = c.condition;
    filter.Filters = c.values;
    builder.AddFilter(filter);
    EXPECT_EQ(query.SQL().Text(), c.condition_line.empty() ? base : base + "\n" + c.condition_line);
    // Only assigned parameters are listed, so a declared but unset parameter does not show up.
    EXPECT_EQ(bound_params(query), c.bound);
  }
}

struct PlacementCase {
  const char* name;
  std::string sql;
  std::string preset_filters;  // raw text already in the macro "filters"
  std::string expected;
};

// With no macro, the first condition opens a WHERE on a new line unless the statement already has
// one at its own level. A WHERE inside parentheses, as in a derived table, sub-select or exists,
// does not count. With a "filters" macro, the conditions go into the macro on one line. A macro
// that already holds text keeps it and gets " and ..." appended. The macro name matches regardless
// of case.
TEST(SQLHandler, ConditionsOpenTheWhereOnceAndJoinTheRestWithAnd) {
  const std::vector<PlacementCase> cases = {
      {"no where, no macro", "select * from T", "",
       "select * from T\nwhere  T.A = :A_0\n and T.B = :B_1"},
      {"own where", "select * from T where T.X = 1", "",
       "select * from T where T.X = 1\n and T.A = :A_0\n and T.B = :B_1"},
      {"where only in a derived table", "select * from (select * from U where U.X = 1) T", "",
       "select * from (select * from U where U.X = 1) T\nwhere  T.A = :A_0\n and T.B = :B_1"},
      {"where only in a derived table over two lines",
       "select * from (\n  select * from U where U.X = 1) T", "",
       "select * from (\n  select * from U where U.X = 1) T\nwhere  T.A = :A_0\n and T.B = :B_1"},
      {"where in the statement and in a sub-select",
       "select * from T where T.Y in (select Y from U where U.X = 1)", "",
       "select * from T where T.Y in (select Y from U where U.X = 1)\n and T.A = :A_0\n and "
       "T.B = :B_1"},
      {"where only in an exists", "select T.*, exists (select 1 from U where U.Y = T.Y) from T", "",
       "select T.*, exists (select 1 from U where U.Y = T.Y) from T\nwhere  T.A = :A_0\n and "
       "T.B = :B_1"},
      {"macro", "select * from T !filters group by T.A", "",
       "select * from T where  T.A = :A_0 and T.B = :B_1 group by T.A"},
      {"macro after own where", "select * from T where T.X = 1 !filters", "",
       "select * from T where T.X = 1  and T.A = :A_0 and T.B = :B_1"},
      {"macro holding a condition", "select * from T !filters", "where T.X = 2",
       "select * from T where T.X = 2 and T.A = :A_0 and T.B = :B_1"},
      {"macro name in another case", "select * from T !FILTERS", "",
       "select * from T where  T.A = :A_0 and T.B = :B_1"},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    db::Query query;
    query.SQL().SetText(c.sql);
    // The macro is filled before the builder is made, standing for conditions that an earlier step
    // wrote.
    if (!c.preset_filters.empty()) query.MacroByName("filters").raw = c.preset_filters;
    TSQLHandler builder(&query);
    for (const char* column : {"T.A", "T.B"}) {
      TFilter filter;
      filter.FieldName = column;
      // Made names are A_0 and then B_1, the names the expected texts and parameters use.
      filter.MacroField = builder.GetMacroName(column);
      filter.Filters = {"1"};
      builder.AddFilter(filter);
    }
    // Macros are shown expanded to their raw text, which is where the macro cases place their
    // conditions.
    EXPECT_EQ(expanded_sql(query), c.expected);
    EXPECT_EQ(bound_params(query), (Params{{"A_0", "1"}, {"B_1", "1"}}));
  }
}

// Without a "sort" macro, ordering is appended on new lines, opening with "order by" or with ", "
// after an existing ORDER BY. Each direction sits on its own line. With the macro, the whole
// clause goes into it on one line.
TEST(SQLHandler, OrderingGoesToTheSortMacroOrTheEnd) {
  struct Case {
    std::string sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"select * from T", "select * from T\norder by T.A\n desc\n, B"},
      {"select * from T order by C", "select * from T order by C\n, T.A\n desc\n, B"},
      {"select * from T !sort", "select * from T order by T.A desc, B"},
      {"select * from T order by C !sort", "select * from T order by C order by T.A desc, B"},
  };
  for (const Case& c : cases) {
    db::Query query;
    query.SQL().SetText(c.sql);
    TSQLHandler builder(&query);
    // An empty direction adds no keyword after the column, as B shows.
    builder.AddOrdenation({"T.A", "A_0", "desc"});
    builder.AddOrdenation({"B", "B_1", ""});
    EXPECT_EQ(expanded_sql(query), c.expected) << c.sql;
  }
}

struct TypingCase {
  db::FieldType type;
  std::string value;
  db::Value expected;
};

// The declared field of the filtered column decides how its value binds.
TEST(SQLHandler, ValuesBindAsTheColumnsType) {
  const db::Date christmas{2024, 12, 25};
  const std::vector<TypingCase> cases = {
      {db::ftSmallint, "-7", int64_t{-7}},
      {db::ftInteger, "42", int64_t{42}},
      {db::ftInteger, "+42", int64_t{42}},
      {db::ftLargeint, "9000000000", int64_t{9000000000}},
      {db::ftFloat, "12.5", 12.5},
      {db::ftFloat, "12,5", 12.5},
      {db::ftFloat, "-0.25", -0.25},
      {db::ftDate, "25.12.2024", christmas},
      {db::ftDate, "2024-12-25", christmas},
      {db::ftDate, "25/12/2024", christmas},
      {db::ftDate, "5/1/24", db::Date{2024, 1, 5}},
      {db::ftDate, "29/02/2024", db::Date{2024, 2, 29}},
      {db::ftDateTime, "25/12/2024 10:30", db::DateTime{christmas, {10, 30, 0, 0}}},
      {db::ftDateTime, "2024-12-25 10:30:15", db::DateTime{christmas, {10, 30, 15, 0}}},
      {db::ftDateTime, "25.12.2024", db::DateTime{christmas, {}}},
      {db::ftTimeStamp, "25.12.2024 23:59:59.5", db::DateTime{christmas, {23, 59, 59, 5000}}},
      {db::ftTime, "10:30", db::Time{10, 30, 0, 0}},
      {db::ftCurrency, "12.5", "12.5"},
      {db::ftBCD, "1,5", "1,5"},
      {db::ftString, "25/12/2024", "25/12/2024"},
      {db::ftWideMemo, "x", "x"},
  };
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(std::string(db::field_type_name(c.type)) + " " + c.value);
    db::Query query;
    query.SQL().SetText("select * from T where 1 = 1");
    // Declaring COL on the query is what gives the filtered column its type.
    query.AddField("COL", c.type);
    TSQLHandler builder(&query);
    builder.AddFilter({"T.col", "", "COL_0", "", C::MAIOR, {c.value}});
    EXPECT_EQ(bound_params(query), (Params{{"COL_0", c.expected}}));
  }
}

// Each listed text fails with EConvertError for its declared type: out of range (70000 for a
// smallint, 3000000000 for an integer), extra characters, an empty text, a leading space, an
// exponent, mixed separators, an impossible day or hour, a time on a plain date, or an ISO "T"
// separator.
TEST(SQLHandler, ValuesThatDoNotReadAsTheTypeRaise) {
  const std::vector<std::pair<db::FieldType, std::string>> cases = {
      {db::ftSmallint, "70000"},
      {db::ftInteger, "abc"},
      {db::ftInteger, "1.5"},
      {db::ftInteger, "3000000000"},
      {db::ftInteger, ""},
      {db::ftInteger, " 1"},
      {db::ftLargeint, "1e3"},
      {db::ftFloat, "1.234,5"},
      {db::ftFloat, "abc"},
      {db::ftFloat, ","},
      {db::ftDate, "2024/12/25"},
      {db::ftDate, "31/02/2024"},
      {db::ftDate, "25-12-2024"},
      {db::ftDate, "25/12/2024 10:30"},
      {db::ftDateTime, "25/12/2024 25:00"},
      {db::ftDateTime, "2024-12-25T10:30:00"},
      {db::ftTime, "10h30"},
  };
  for (const auto& [type, value] : cases) {
    db::Query query;
    query.SQL().SetText("select * from T where 1 = 1");
    query.AddField("COL", type);
    TSQLHandler builder(&query);
    EXPECT_THROW(builder.AddFilter({"COL", "", "COL_0", "", C::IGUAL, {value}}), EConvertError)
        << db::field_type_name(type) << " '" << value << "'";
  }
  // With no declared field, a year condition still needs an integer, so a worded year raises.
  db::Query query;
  query.SQL().SetText("select * from T where 1 = 1");
  TSQLHandler builder(&query);
  EXPECT_THROW(builder.AddFilter({"COL", "", "COL_0", "", C::ANO_IGUAL, {"dois mil"}}),
               EConvertError);
}

// Without a declared field the type is text, unless the name looks like a date: then only the
// database catalogue can tell, and a query without a connection cannot ask it.
TEST(SQLHandler, DateLikeNamesNeedTheCatalogue) {
  for (const char* column : {"T.DATA_ADM", "DT_NASC", "VENCI_LAN", "VIGENCIAI_ATD", "VIGENCIAF_ATD",
                             "REFERENCIA_LAN", "X_TIMESTAMP"}) {
    db::Query query;
    query.SQL().SetText("select * from T where 1 = 1");
    TSQLHandler builder(&query);
    try {
      builder.AddFilter({column, "", "M_0", "", C::IGUAL, {"1"}});
      ADD_FAILURE() << column << " did not raise";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Connection is not defined") << column;
    }
  }
  db::Query query;
  query.SQL().SetText("select * from T where 1 = 1");
  TSQLHandler builder(&query);
  // With SetFindDataType on and a name not in that list, the value still binds as text and no
  // connection is needed.
  builder.SetFindDataType(true);
  builder.AddFilter({"T.NOME", "", "NOME_0", "", C::IGUAL, {"1"}});
  EXPECT_EQ(bound_params(query), (Params{{"NOME_0", "1"}}));
}

// A command's stored column comes from the dictionary's attribute for its id (F1 gives CODIGO),
// and that column's declared integer type types every value in the set.
TEST(SQLHandler, CommandParametersTakeTheTypeOfTheStoredFiltersColumn) {
  auto dictionary = std::make_shared<MapDictionary>();
  dictionary->attributes["F1"] = "CODIGO";
  db::Query query;
  query.SQL().SetText("select * from T where 1 = 1");
  query.AddField("CODIGO", db::ftInteger);
  TSQLHandler builder(&query, testing::maker_of(dictionary));
  builder.AddFilter({"T.CODIGO ?", "F1", "COMMAND_0", "", C::SEQUENCIA, {"1", "2"}});
  EXPECT_EQ(bound_params(query),
            (Params{{"COMMAND_0_0", int64_t{1}}, {"COMMAND_0_1", int64_t{2}}}));
  // The same id with a text holding no "?" and one value raises db::DbError.
  EXPECT_THROW(builder.AddFilter({"T.X = 1", "F1", "COMMAND_1", "", C::IGUAL, {"1"}}), db::DbError);
}

struct DescriptionCase {
  C condition;
  std::vector<std::string> values;
  std::string expected;
};

// The caption comes from the dictionary by the part after the dot, so "B.NOME" reads as its
// caption. A month from 1 to 12 is written as the regional month name ("3" gives the March
// abbreviation), while "13" stays as given. Expected texts keep their exact spacing.
TEST(SQLHandler, DescriptionsUseCaptionsAndRegionalMonthNames) {
  const std::vector<DescriptionCase> cases = {
      {C::IGUAL, {"1"}, "Nome do banco igual a 1"},
      {C::MAIOR, {"1"}, "Nome do banco seja maior que 1"},
      {C::MAIOR_IGUAL, {"1"}, "Nome do banco maior ou igual a 1"},
      {C::MENOR, {"1"}, "Nome do banco menor que 1"},
      {C::MENOR_IGUAL, {"1"}, "Nome do banco menor ou igual a 1"},
      {C::DIFERENTE, {"1"}, "Nome do banco diferente de 1"},
      {C::INTERVALO, {"1", "2"}, "Nome do banco  entre 1  2"},
      {C::INTERVALO_NAO, {"1", "2"}, "Nome do banco no esteja entre 1  2"},
      {C::COMECE, {"a"}, "Nome do banco que  comece com a"},
      {C::COMECE_NAO, {"a"}, "Nome do banco que no  comece com a"},
      {C::CONTENHA, {"a"}, "Nome do banco que  contenha a"},
      {C::TERMINE_NAO, {"a"}, "Nome do banco que no termine com a"},
      {C::NAO_NULO, {}, "Nome do banco no nulo"},
      {C::NULO, {}, "Nome do banco nulo"},
      {C::SEQUENCIA, {"a", "b"}, "Nome do banco seja (a, b)"},
      {C::SEQUENCIA_NAO, {"a"}, "Nome do banco no seja (a)"},
      {C::MES_IGUAL, {"3"}, "Ms da data de Nome do banco igual a mar"},
      {C::MES_IGUAL, {"13"}, "Ms da data de Nome do banco igual a 13"},
      {C::ANO_IGUAL, {"2024"}, "Ano da data de Nome do banco igual a 2024"},
  };
  auto dictionary = std::make_shared<MapDictionary>();
  dictionary->captions["NOME"] = "Nome do banco";
  for (const DescriptionCase& c : cases) {
    db::Query query;
    query.SQL().SetText("select * from B where 1 = 1");
    TSQLHandler builder(&query, testing::maker_of(dictionary));
    // Descriptions are built only while this flag is on.
    builder.SetGenerateFilterDescription(true);
    builder.AddFilter({"B.NOME", "", "NOME_0", "", c.condition, c.values});
    EXPECT_EQ(builder.GetFilterDescription(), c.expected)
        << TCondicaoFiltroHelper::ToString(c.condition);
  }
}

// Description text survives SetQuery, so filters over several queries add to one text joined by ",
// ". The filter added before the flag was on adds nothing. A column with no caption is named by
// the part after the dot. A command filter uses the dictionary's description for its id, and a
// filter with too few values adds no text.
TEST(SQLHandler, DescriptionsAccumulateAcrossQueriesJoinedByCommas) {
  auto dictionary = std::make_shared<MapDictionary>();
  dictionary->descriptions["ATIVOS"] = "Somente ativos";
  db::Query first;
  first.SQL().SetText("select * from B");
  db::Query second;
  second.SQL().SetText("select * from C");
  TSQLHandler builder(&first, testing::maker_of(dictionary));
  builder.AddFilter({"CODIGO", "", "CODIGO_0", "", C::IGUAL, {"1"}});
  EXPECT_EQ(builder.GetFilterDescription(), "");
  builder.SetGenerateFilterDescription(true);
  builder.AddFilter({"B.CODIGO", "", "CODIGO_1", "", C::IGUAL, {"2"}});
  builder.SetQuery(&second);
  builder.AddFilter({"C.ATIVO = 'S'", "ATIVOS", "COMMAND_2", "", C::IGUAL, {}});
  builder.AddFilter({"C.NOME", "", "NOME_3", "", C::MAIOR, {}});  // too few values: no text
  EXPECT_EQ(builder.GetFilterDescription(), "CODIGO igual a 2, Somente ativos");
}

// A blank id returns "" without calling the maker, and the first real id makes the dictionary
// once; later ids, even unknown ones, reuse it. A builder made without a maker raises when a
// lookup needs the dictionary. A null query is enough for these lookups.
TEST(SQLHandler, DictionaryIsMadeOnceAndOnlyWhenNeeded) {
  int made = 0;
  auto dictionary = std::make_shared<MapDictionary>();
  dictionary->sql["F"] = "X ?";
  TSQLHandler builder(nullptr, [&] {
    ++made;
    return dictionary;
  });
  EXPECT_EQ(builder.GetSQLCommand(" "), "");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(builder.GetSQLCommand("F"), "X ?");
  EXPECT_EQ(builder.GetSQLCommand("G"), "");
  EXPECT_EQ(made, 1);
  TSQLHandler without;
  EXPECT_THROW(without.GetSQLCommand("F"), std::runtime_error);
}

}  // namespace
}  // namespace qxb
