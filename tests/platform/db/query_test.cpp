/*
 * Tests the query layer against a new WIN1252 database built per test, with the ALLTYPES and NUMS
 * tables. Most Query objects share the one connection made in SetUp. The tests cover round trips
 * of every column type through parameters, cached updates and JSON, text conversion between the
 * attachment's character set and UTF-8, and how parameters and macros are parsed. They also cover
 * declared fields, paging measured by the engine's monitoring counters, array execution and error
 * texts. The reads_of and fill_nums helpers run on that same connection, so their statements count
 * toward its attachment.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/db/client_library.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "platform/serialize/dataset_json.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using testing::TestDatabase;

// ALLTYPES has ID plus one column per entry of samples(). I, VC and CH are declared through
// domains, yet samples() still expects their base types' field types (ftInteger, ftString,
// ftFixedChar). NUMS is the table that fill_nums fills.
const std::vector<std::string> kQuerySchema = {
    "CREATE DOMAIN INTER AS INTEGER",
    "CREATE DOMAIN VC60 AS VARCHAR(60)",
    "CREATE DOMAIN CH10 AS CHAR(10)",
    "CREATE TABLE ALLTYPES (ID INTER NOT NULL PRIMARY KEY, S SMALLINT, I INTER, B BIGINT, "
    "F DOUBLE PRECISION, N152 NUMERIC(15,2), N184 NUMERIC(18,4), VC VC60, CH CH10, D DATE, "
    "T TIME, TS TIMESTAMP, BL BLOB SUB_TYPE 0, MEMO BLOB SUB_TYPE 1, BO BOOLEAN)",
    "CREATE TABLE NUMS (N INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(20))",
};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<TestDatabase>(testing::kEmptyDatabase, "WIN1252", kQuerySchema);
    connection_ = std::make_unique<Connection>(db_->define("WIN1252"));
  }
  void TearDown() override {
    // Reverse order of SetUp: the connection is released before the database object it was defined
    // on.
    connection_.reset();
    db_.reset();
  }

  // Rows read from `table` by this connection's attachment so far.
  int64_t reads_of(const std::string& table) {
    // Sums indexed and sequential record reads of `table` by the current attachment. COALESCE
    // answers 0 when the attachment has not touched the table yet and has no stats row. Callers
    // take the difference between two calls, so only the reads in between count.
    Query q(connection_.get());
    q.SQL().SetText(
        "SELECT COALESCE(SUM(r.MON$RECORD_IDX_READS + r.MON$RECORD_SEQ_READS), 0) FROM "
        "MON$TABLE_STATS t JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$RECORD_STAT_ID "
        "JOIN MON$ATTACHMENTS a ON a.MON$STAT_ID = t.MON$STAT_ID WHERE "
        "a.MON$ATTACHMENT_ID = CURRENT_CONNECTION AND t.MON$TABLE_NAME = :t");
    q.ParamByName("t").SetValue(table);
    q.Open();
    return q.Fields()[0]->AsLargeInt();
  }

  void fill_nums(int count) {
    Query q(connection_.get());
    q.SQL().SetText("INSERT INTO NUMS (N, LABEL) VALUES (:n, :label)");
    // One statement carries `count` parameter rows. Row i gets N = i + 1 and LABEL "n" + (i + 1),
    // so fill_nums(3) stores (1, n1), (2, n2), (3, n3). Execute must report every row as affected.
    q.SetArraySize(count);
    for (int i = 0; i < count; ++i) {
      q.ParamByName("n").SetValue(i, i + 1);
      q.ParamByName("label").SetValue(i, "n" + std::to_string(i + 1));
    }
    EXPECT_EQ(q.Execute(), count);
  }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<Connection> connection_;
};

std::string megabyte_of_bytes() {
  // 1 << 20 = 1,048,576 bytes, each the low 8 bits of a 32-bit draw. The fixed seed 7 makes every
  // call return the same bytes, so separate calls compare equal.
  std::string data(1 << 20, '\0');
  std::mt19937 gen(7);
  for (auto& c : data) c = static_cast<char>(gen());
  return data;
}

// One column of ALLTYPES, the value written to it and expected back, and the FieldType a read of
// it must report.
struct Sample {
  const char* column;
  Value value;
  FieldType type;
};

// Values sit at their types' limits: -32768 and 2147483647 are the SMALLINT minimum and INTEGER
// maximum, B is the int64 maximum, and 999999999999999 at scale 2 fills NUMERIC(15,2). VC mixes
// accented letters with €, Œ, curly quotes and a dash. CH holds fewer than its 10 characters and
// must read back unpadded.
std::vector<Sample> samples() {
  return {
      {"S", Value(int64_t{-32768}), ftSmallint},
      {"I", Value(int64_t{2147483647}), ftInteger},
      {"B", Value(int64_t{9223372036854775807}), ftLargeint},
      {"F", Value(0.1), ftFloat},
      {"N152", Value(Decimal{999999999999999, 2}), ftBCD},
      {"N184", Value(Decimal{-123456789012345678, 4}), ftBCD},
      {"VC", Value("Ação € çãõ ÿ Œ “aspas” – fim"), ftString},
      {"CH", Value("é b"), ftFixedChar},
      {"D", Value(Date{2024, 2, 29}), ftDate},
      {"T", Value(Time{23, 59, 59, 9999}), ftTime},
      {"TS", Value(DateTime{{1899, 12, 30}, {0, 0, 0, 10}}), ftTimeStamp},
      {"BL", Value(Bytes{megabyte_of_bytes()}), ftBlob},
      {"MEMO", Value("Memo com acentuação\nlinha 2: ü"), ftMemo},
      {"BO", Value(true), ftBoolean},
  };
}

TEST_F(QueryTest, EveryTypeRoundTripsThroughParametersAndCachedUpdates) {
  const auto values = samples();
  // Row 1 through a parameterised INSERT, row 2 through an appended cached row, row 3 all nulls.
  std::string cols = "ID", marks = ":ID";
  for (const auto& s : values) {
    cols += std::string(", ") + s.column;
    marks += std::string(", :") + s.column;
  }
  Query insert(connection_.get());
  insert.SQL().SetText("INSERT INTO ALLTYPES (" + cols + ") VALUES (" + marks + ")");
  // The placeholders are written ":ID", yet "id" resolves: parameter lookup ignores case.
  insert.ParamByName("id").SetValue(1);
  for (const auto& s : values) insert.ParamByName(s.column).SetValue(s.value);
  EXPECT_EQ(insert.ExecSQL(), 1);

  Query cached(connection_.get());
  cached.SetCachedUpdates(true);
  // WHERE 1 = 0 opens an empty dataset that still has the table's columns. Append/Post queue rows,
  // and ApplyUpdates writes them and returns the number of failed rows. Row 3 sets only ID, so
  // every sampled column stays null.
  cached.Open("SELECT * FROM ALLTYPES WHERE 1 = 0");
  cached.Append();
  cached.FieldByName("ID").SetValue(2);
  for (const auto& s : values) cached.FieldByName(s.column).SetValue(s.value);
  cached.Post();
  cached.Append();
  cached.FieldByName("ID").SetValue(3);
  cached.Post();
  ASSERT_EQ(cached.ApplyUpdates(), 0);

  Query read(connection_.get());
  read.Open("SELECT * FROM ALLTYPES ORDER BY ID");
  ASSERT_EQ(read.RecordCount(), 3);
  for (int id = 1; id <= 2; ++id) {
    // Record numbers start at 1, and ORDER BY ID makes record n the row whose ID is n.
    read.SetRecNo(id);
    for (const auto& s : values) {
      const Field& f = read.FieldByName(s.column);
      EXPECT_EQ(f.DataType(), s.type) << s.column;
      EXPECT_EQ(f.AsValue(), s.value) << s.column << " of row " << id;
    }
  }
  read.SetRecNo(3);
  for (const auto& s : values) EXPECT_TRUE(read.FieldByName(s.column).IsNull()) << s.column;
}

// An upload goes into its blob from where it lies: the parameter keeps a view of the caller's
// bytes, never a copy. A field, which outlives the statement, keeps bytes of its own.
TEST_F(QueryTest, BorrowedBytesAreWrittenFromWhereTheyLie) {
  const std::string upload = megabyte_of_bytes();
  const std::string memo = "linha 1\nlinha 2";
  Query insert(connection_.get());
  insert.SQL().SetText("INSERT INTO ALLTYPES (ID, BL, MEMO) VALUES (1, :BL, :MEMO)");
  insert.ParamByName("BL").SetValue(BorrowedBytes{upload});
  insert.ParamByName("MEMO").SetValue(BorrowedBytes{memo});
  // The parameter's bytes start at upload's own buffer, which proves that no copy was made.
  EXPECT_EQ(insert.ParamByName("BL").GetValue().raw_bytes()->data(), upload.data());
  EXPECT_EQ(insert.ExecSQL(), 1);

  Query read(connection_.get());
  read.Open("SELECT BL, MEMO FROM ALLTYPES WHERE ID = 1");
  EXPECT_EQ(read.FieldByName("BL").AsValue(), Value(Bytes{upload}));
  EXPECT_EQ(read.FieldByName("MEMO").AsString(), memo);

  Query cached(connection_.get());
  cached.SetCachedUpdates(true);
  cached.Open("SELECT ID, BL FROM ALLTYPES WHERE 1 = 0");
  cached.Append();
  cached.FieldByName("BL").SetValue(BorrowedBytes{upload});
  const Value& kept = cached.FieldByName("BL").AsValue();
  EXPECT_EQ(kept.kind(), Value::Kind::Bytes);
  // The field's bytes live elsewhere than upload's buffer while still comparing equal.
  EXPECT_NE(kept.raw_bytes()->data(), upload.data());
  EXPECT_EQ(kept, Value(Bytes{upload}));
}

TEST_F(QueryTest, Win1252TextIsStoredAsWin1252AndReadAsUtf8) {
  connection_->ExecSQL("INSERT INTO ALLTYPES (ID) VALUES (1)");
  Query q(connection_.get());
  q.SQL().SetText("UPDATE ALLTYPES SET VC = :v WHERE ID = 1");
  q.ParamByName("v").SetValue("çã€");
  q.ExecSQL();
  q.Open(
      "SELECT a.VC, OCTET_LENGTH(a.VC) AS BYTES, m.MON$CHARACTER_SET_ID AS CS FROM ALLTYPES a "
      "CROSS JOIN MON$ATTACHMENTS m WHERE m.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  EXPECT_EQ(q.FieldByName("VC").AsString(), "çã€");
  EXPECT_EQ(q.FieldByName("BYTES").AsInteger(), 3);  // one byte each: really WIN1252
  EXPECT_EQ(q.FieldByName("CS").AsInteger(), 53);    // the attachment's set is the definition's

  // A UTF8 attachment reads the same stored bytes as the same text, so conversion follows each
  // attachment's own character set.
  Connection utf8(db_->define("UTF8"));
  Query other(&utf8);
  other.Open("SELECT VC FROM ALLTYPES");
  EXPECT_EQ(other.FieldByName("VC").AsString(), "çã€");
}

TEST_F(QueryTest, TextOutsideTheCharacterSetFailsNamingTheParameter) {
  Query q(connection_.get());
  q.SQL().SetText("INSERT INTO ALLTYPES (ID, VC) VALUES (1, :vc)");
  // These characters have no WIN1252 form. The error must name the parameter and the code point of
  // the first character that cannot be stored.
  q.ParamByName("vc").SetValue("日本");
  try {
    q.ExecSQL();
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("Parameter [vc]"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("U+65E5"), std::string::npos) << e.what();
  }
}

TEST_F(QueryTest, RoundTripThroughJson) {
  connection_->ExecSQL(
      "INSERT INTO ALLTYPES (ID, S, B, F, N152, N184, VC, CH, D, T, TS, BL, MEMO, BO) VALUES "
      "(1, 7, 9007199254740993, 1.5, 1234.50, -0.0001, 'ação', 'x', '2024-01-31', "
      "'08:09:10.123', '2024-01-31 23:59:58.999', x'00FF10', 'memó', FALSE)");
  Query q(connection_.get());
  q.Open("SELECT ID, I, S, B, F, N152, N184, VC, CH, D, T, TS, BL, MEMO, BO FROM ALLTYPES");
  EXPECT_EQ(serialize::to_json_array_text(q),
            "[{\"id\":1,\"i\":null,\"s\":7,\"b\":9007199254740993,\"f\":1.5,\"n152\":1234.5,"
            "\"n184\":-0.0001,\"vc\":\"a\\u00e7\\u00e3o\",\"ch\":\"x\",\"d\":\"2024-01-31\","
            "\"t\":\"08:09:10.123\",\"ts\":\"2024-01-31T23:59:58.999Z\",\"bl\":\"AP8Q\","
            "\"memo\":\"mem\\u00f3\",\"bo\":false}]");

  // What the answer holds loads back into a row that is stored the same.
  nlohmann::ordered_json row = serialize::to_json_array(q)[0];
  row["id"] = 2;
  Query copy(connection_.get());
  copy.SetCachedUpdates(true);
  copy.Open("SELECT * FROM ALLTYPES WHERE 1 = 0");
  // Loads the JSON row into an appended cached row, with id changed to 2 so that it does not
  // collide with row 1.
  serialize::LoadFromJson(copy, &row);
  ASSERT_EQ(copy.ApplyUpdates(), 0);
  q.Close();
  // Appends the filter to q's select text, so the reopened query answers only the copied row.
  q.SQL().Add("WHERE ID = 2");
  q.Open();
  row["id"] = 2;
  EXPECT_EQ(serialize::to_json_object(q), row);
}

TEST_F(QueryTest, ParametersRebindOnReopenAndSkipLiteralsCommentsAndQuotedNames) {
  fill_nums(5);
  Query q(connection_.get());
  q.SQL().SetText(
      "SELECT ':lit' AS A, N AS \":quoted\" FROM NUMS /* :block */ WHERE N = :N -- :line\n"
      "AND LABEL <> 'it''s :still a literal'");
  // Only :N is a parameter. The colons in the literal (with its doubled quote), in the quoted name
  // and in both comments are skipped.
  ASSERT_EQ(q.Params().size(), 1u);
  EXPECT_EQ(q.Params()[0].Name(), "N");
  for (int n : {2, 4}) {
    q.Close();
    // Close, then set a new value: the reopen binds the new value without reparsing the text.
    q.ParamByName("n").SetValue(n);
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("A").AsString(), ":lit");
    EXPECT_EQ(q.FieldByName(":quoted").AsInteger(), n);
  }
}

TEST_F(QueryTest, MacrosAreRawTextWhoseParametersJoinTheQuery) {
  fill_nums(10);
  Query q(connection_.get());
  q.SQL().SetText("SELECT N FROM NUMS WHERE N != 1 !FILTERS ORDER BY N !sort");
  struct Case {
    std::string filters, sort;
    int min;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"AND N >= :min", "", 8, {8, 9, 10}},
      {"AND N <= :min", "DESC", 3, {3, 2}},
      {"", "", 0, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    q.Close();
    // Macros are found by name regardless of case ("filters" for !FILTERS, "SORT" for !sort).
    // Their raw text goes into the statement, and a :min within it becomes the query parameter
    // MIN. Example: N <= 3 with N != 1, in DESC order, gives {3, 2}.
    q.MacroByName("filters").raw = c.filters;
    q.MacroByName("SORT").raw = c.sort;
    if (!c.filters.empty()) q.ParamByName("MIN").SetValue(c.min);
    q.Open();
    std::vector<int> got;
    for (q.First(); !q.Eof(); q.Next()) got.push_back(q.Fields()[0]->AsInteger());
    EXPECT_EQ(got, c.expected) << c.filters << " " << c.sort;
  }
}

// A declared field reads the first column of its name, in whatever order the fields were
// declared, and when two columns share a name.
TEST_F(QueryTest, DeclaredFieldsReadTheFirstColumnOfTheirName) {
  fill_nums(3);
  struct Case {
    std::string sql;
    std::vector<std::string> fields;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT N, LABEL, N * 10 AS TEN FROM NUMS WHERE N = 2",
       {"N", "LABEL", "TEN"},
       {"2", "n2", "20"}},
      {"SELECT N, LABEL, N * 10 AS TEN FROM NUMS WHERE N = 2",
       {"TEN", "label", "N"},
       {"20", "n2", "2"}},
      {"SELECT N AS A, LABEL, N * 10 AS a, N * 100 AS B FROM NUMS WHERE N = 2",
       {"LABEL", "A", "B"},
       {"n2", "2", "200"}},
  };
  for (const auto& c : cases) {
    Query q(connection_.get());
    q.SQL().SetText(c.sql);
    // Each declared field is text of width 20, so numbers read as "20" and "2". Names match
    // without regard to case ("label"). In the third case, the unquoted alias a is a second column
    // A, and field A must take the first one, 2.
    for (const auto& name : c.fields) q.AddField(name, ftString, 20);
    for (int run = 0; run < 2; ++run) {  // the second run reuses the prepared statement
      q.Close();
      q.Open();
      std::vector<std::string> got;
      for (const auto& name : c.fields) got.push_back(q.FieldByName(name).AsString());
      EXPECT_EQ(got, c.expected) << c.sql;
    }
  }
}

TEST_F(QueryTest, ParameterErrorsSayWhatIsWrong) {
  struct Case {
    std::string sql;
    std::function<void(Query&)> bind;
    std::string message;
  };
  // A text meant for the integer is reported as a decimal conversion. 1e12 exceeds INTEGER and
  // -1e39 exceeds FLOAT. A date in day/month order is refused. Messages quote the name as written
  // in the SQL ("N", not "n"), except for an unknown name, which ParamByName rejects as asked,
  // before Open runs.
  const std::vector<Case> cases = {
      {"SELECT N FROM NUMS WHERE N = :N", [](Query&) {}, "Parameter [N] has no value"},
      {"SELECT N FROM NUMS WHERE N = :N", [](Query& q) { q.ParamByName("n").SetValue("abc"); },
       "Parameter [N]: Cannot convert text \"abc\" to decimal"},
      {"SELECT N FROM NUMS WHERE N = :N", [](Query& q) { q.ParamByName("n").SetValue(1e12); },
       "Parameter [N]: Value 1e+12 is out of range"},
      {"SELECT N FROM NUMS WHERE CAST(:F AS FLOAT) > 0",
       [](Query& q) { q.ParamByName("f").SetValue(-1e39); },
       "Parameter [F]: Value -1e+39 is out of range"},
      {"SELECT N FROM NUMS WHERE :D > CURRENT_DATE",
       [](Query& q) { q.ParamByName("d").SetValue("31/01/2024"); },
       "Parameter [D]: Cannot convert text \"31/01/2024\" to date"},
      {"SELECT N FROM NUMS", [](Query& q) { q.ParamByName("missing"); },
       "Parameter [missing] not found"},
  };
  for (const auto& c : cases) {
    Query q(connection_.get());
    q.SQL().SetText(c.sql);
    try {
      c.bind(q);
      q.Open();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), c.message.c_str());
    }
  }
}

// The engine's errors keep the names they quote apart from their English text, in UTF-8 whatever
// the attachment's character set.
TEST_F(QueryTest, TheEnginesErrorsKeepTheNamesTheyQuote) {
  struct Case {
    std::string sql;
    long code;
    std::vector<std::string> arguments;  // from the code on
  };
  // arguments_from(code) gives the names the error quotes from that code on. The aliased column
  // comes back upper case as N.NO_SUCH_COLUMN. The quoted non-ASCII table name comes back in UTF-8
  // although the attachment is WIN1252.
  const std::vector<Case> cases = {
      {"SELECT * FROM NO_SUCH_TABLE", kTableUnknown, {"NO_SUCH_TABLE"}},
      {"SELECT n.NO_SUCH_COLUMN FROM NUMS n", kColumnUnknown, {"N.NO_SUCH_COLUMN"}},
      {"SELECT NEXT VALUE FOR NO_SUCH_SEQUENCE FROM RDB$DATABASE",
       kSequenceUnknown,
       {"NO_SUCH_SEQUENCE"}},
      {"SELECT * FROM \"TABELA_AÇÃO\"", kTableUnknown, {"TABELA_AÇÃO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Query q(connection_.get());
    q.SQL().SetText(c.sql);
    try {
      q.Open();
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.arguments_from(c.code), c.arguments) << e.what();
    }
  }
  // A user without rights on the table: the access, the kind of object and its name. The embedded
  // engine takes the user it is given (a server would refuse to log an unknown one in).
  if (testing::use_server()) return;
  db::DefinitionLines lines = db_->lines("WIN1252");
  for (auto& line : lines)
    if (line.rfind("User_Name=", 0) == 0) line = "User_Name=QXB_NO_RIGHTS";
  auto stranger = Connection::FromLines(lines);
  Query q(stranger.get());
  try {
    q.Open("SELECT N FROM NUMS");
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.arguments_from(kNoPermission),
              (std::vector<std::string>{"SELECT", "TABLE", "NUMS"}))
        << e.what();
  }
}

// Up to the largest float a FLOAT parameter takes the value (-1e39 above is refused).
TEST_F(QueryTest, AFloatParameterTakesWhatAFloatHolds) {
  Query q(connection_.get());
  q.SQL().SetText("SELECT CAST(:F AS FLOAT) AS X FROM RDB$DATABASE");
  // -3.4e38 lies within float range, unlike the -1e39 refused above; the result is compared as a
  // float.
  q.ParamByName("f").SetValue(-3.4e38);
  q.Open();
  EXPECT_FLOAT_EQ(static_cast<float>(q.FieldByName("X").AsFloat()), -3.4e38f);
}

TEST_F(QueryTest, APageAnswersItsRowsAndReadsNoMore) {
  fill_nums(1000);
  struct Case {
    std::string sql;
    int skip, max;
    int64_t max_reads;
    int first;
  };
  // The FIRST statement has a page clause of its own, so the page is cut while fetching.
  const std::vector<Case> cases = {
      {"SELECT N FROM NUMS ORDER BY N", 20, 10, 40, 21},
      {"SELECT FIRST 500 N FROM NUMS ORDER BY N", 20, 10, 500, 21},
      {"SELECT N FROM NUMS ORDER BY N", 990, -1, 1000, 991},
  };
  for (const auto& c : cases) {
    Query q(connection_.get());
    q.SQL().SetText(c.sql);
    q.Fetch().RecsSkip = c.skip;
    q.Fetch().RecsMax = c.max;
    // Reads are measured around Open alone, so they count only what Open fetched.
    int64_t before = reads_of("NUMS");
    q.Open();
    int64_t reads = reads_of("NUMS") - before;
    std::vector<int> got;
    for (q.First(); !q.Eof(); q.Next()) got.push_back(q.Fields()[0]->AsInteger());
    std::vector<int> expected(10);
    for (int i = 0; i < 10; ++i) expected[i] = c.first + i;
    EXPECT_EQ(got, expected) << c.sql;
    EXPECT_LE(reads, c.max_reads) << c.sql;
  }
}

TEST_F(QueryTest, ArrayExecutionRunsEveryRowInOneTransaction) {
  Query q(connection_.get());
  q.SQL().SetText("INSERT INTO NUMS (N) VALUES (:n)");
  q.SetArraySize(3);
  q.ParamByName("n").SetValue(0, 1);
  q.ParamByName("n").SetValue(1, 2);
  q.ParamByName("n").SetValue(2, 1);  // duplicate key: the whole array goes
  EXPECT_THROW(q.Execute(), DbError);
  Query count(connection_.get());
  count.Open("SELECT COUNT(*) FROM NUMS");
  EXPECT_EQ(count.Fields()[0]->AsInteger(), 0);

  // Only the third row changes; rows 0 and 1 keep their values from before the failed run.
  q.ParamByName("n").SetValue(2, 3);
  EXPECT_EQ(q.Execute(), 3);
  count.Close();
  count.Open();
  EXPECT_EQ(count.Fields()[0]->AsInteger(), 3);

  q.SQL().SetText("UPDATE NUMS SET LABEL = 'x' WHERE N >= :n");
  q.SetArraySize(2);
  q.ParamByName("n").SetValue(0, 2);
  q.ParamByName("n").SetValue(1, 3);
  EXPECT_EQ(q.Execute(), 3);  // rows affected summed over the array: 2 + 1
  // 1 is what the second array row alone affects (N >= 3); the first row alone would affect 2.
  EXPECT_EQ(q.Execute(1, 1), 1);
}

// Once the process has used its client, another library is refused and the linked one stays.
TEST_F(QueryTest, TheClientLibraryIsFixedByItsFirstUse) {
  Query q(connection_.get());
  q.Open("SELECT 1 FROM RDB$DATABASE");
  // Any library other than the one already in use must be refused once an attachment exists; the
  // error text must say it "cannot change".
  const std::string other = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
  try {
    UseClientLibrary(other);
    FAIL() << "the client library changed after an attachment";
  } catch (const DbError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot change"), std::string::npos) << error.what();
  }
  EXPECT_NO_THROW(UseClientLibrary(""));
  EXPECT_EQ(ClientLibrary(), "");
}

}  // namespace
}  // namespace qxb::db
