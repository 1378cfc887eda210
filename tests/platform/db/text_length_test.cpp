// Texts at and beyond the longest a text parameter carries, on both kinds of link: what fits is
// stored whole, what does not is refused naming its parameter and stores nothing, and a kept
// statement that refused one runs the next text as it is. Text blobs take any length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/error.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using testing::TestDatabase;

// The database's own set is WIN1252: V holds 32765 bytes of it, C and C6 two and one more;
// U holds 8191 characters of UTF-8, which is also all that a UTF-8 link describes a VARCHAR
// parameter with.
const std::vector<std::string> kTextLengthSchema = {
    "CREATE TABLE TEXTS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(32765))",
    "CREATE TABLE CHARS (ID INTEGER NOT NULL PRIMARY KEY, C CHAR(32767))",
    "CREATE TABLE CHARS6 (ID INTEGER NOT NULL PRIMARY KEY, C6 CHAR(32766))",
    "CREATE TABLE UTEXTS (ID INTEGER NOT NULL PRIMARY KEY, U VARCHAR(8191) CHARACTER SET UTF8)",
    "CREATE TABLE OCTS (ID INTEGER NOT NULL PRIMARY KEY, O VARCHAR(32765) CHARACTER SET OCTETS)",
    "CREATE TABLE MEMOS (ID INTEGER NOT NULL PRIMARY KEY, M BLOB SUB_TYPE TEXT)",
};

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

class TextLengthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<TestDatabase>(testing::kEmptyDatabase, "WIN1252", kTextLengthSchema);
  }
  void TearDown() override { db_.reset(); }

  // One attachment for the whole test, so that every run of a text reuses the kept statement.
  std::string link(const std::string& charset) {
    return db_->define(charset, {"Pooled=True", "POOL_MaximumItems=1"});
  }

  std::unique_ptr<TestDatabase> db_;
};

struct Case {
  const char* name;
  std::string table, column;
  Value value;
  std::string refused;  // a part of the error's text; "" when the value must be stored
};

// In the order given, on one kept statement per table, each after the table was emptied.
void check(const std::string& definition, const std::vector<Case>& cases) {
  Connection c(definition);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.ExecSQL("DELETE FROM " + k.table);
    Query insert(&c);
    insert.SQL().SetText("INSERT INTO " + k.table + " (ID, " + k.column + ") VALUES (1, :v)");
    insert.ParamByName("v").SetValue(k.value);
    std::string error;
    try {
      insert.ExecSQL();
    } catch (const DbError& e) {
      error = e.what();
    }
    Query read(&c);
    read.Open("SELECT " + k.column + " FROM " + k.table);
    if (k.refused.empty()) {
      EXPECT_EQ(error, "");
      ASSERT_EQ(read.RecordCount(), 1);
      const Value stored = read.Fields()[0]->AsValue();
      EXPECT_TRUE(stored == k.value) << "stored " << stored.as_string().size() << " bytes";
    } else {
      EXPECT_NE(error.find(k.refused), std::string::npos) << error.substr(0, 300);
      EXPECT_EQ(read.RecordCount(), 0)
          << "stored " << read.Fields()[0]->AsString().size() << " bytes";
    }
  }
}

Value text(size_t n, const std::string& unit = "a") { return Value(repeat(unit, n)); }

std::string too_long(size_t expected, size_t actual) {
  return "Parameter [v]: string right truncation: expected length " + std::to_string(expected) +
         ", actual " + std::to_string(actual);
}

TEST_F(TextLengthTest, Win1252LinkStoresWhatFitsWholeAndRefusesLongerTexts) {
  check(link("WIN1252"),
        {
            {"the longest text", "TEXTS", "V", text(32765), ""},
            {"65,535 characters", "TEXTS", "V", text(65535), too_long(32765, 65535)},
            {"a short one after it", "TEXTS", "V", text(10, "b"), ""},
            {"65,536 characters", "TEXTS", "V", text(65536), too_long(32765, 65536)},
            {"65,636 characters", "TEXTS", "V", text(65636), too_long(32765, 65636)},
            {"a million characters", "TEXTS", "V", text(1000000), too_long(32765, 1000000)},
            // Two bytes each in UTF-8, one on the link: the limit is the link's bytes.
            {"the longest text of accented letters", "TEXTS", "V", text(32765, "é"), ""},
            {"one letter more", "TEXTS", "V", text(32766, "é"), too_long(32765, 32766)},
            {"a letter more than a shorter column holds", "UTEXTS", "U", text(8192),
             "string right truncation"},
            {"octets at the limit", "OCTS", "O", Value(Bytes{std::string(32765, '\0')}), ""},
            {"65,536 octets", "OCTS", "O", Value(Bytes{std::string(65536, '\1')}),
             too_long(32765, 65536)},
            {"a text for a column of UTF-8", "UTEXTS", "U", text(8191, "€"), ""},
            {"65,636 characters for a column of UTF-8", "UTEXTS", "U", text(65636),
             too_long(8191, 65636)},
        });
}

// A CHAR's message carries two bytes more than a VARCHAR's: the longest CHAR holds its text
// whole, and a text one byte past any CHAR is refused before it reaches the engine.
TEST_F(TextLengthTest, CharParametersCarryTheLongestCharWhole) {
  const std::vector<Case> cases = {
      {"the longest CHAR filled", "CHARS", "C", text(32767), ""},
      {"a CHAR(32766) filled", "CHARS6", "C6", text(32766, "é"), ""},
      {"one letter more than a CHAR(32766) holds", "CHARS6", "C6", text(32767),
       "string right truncation"},
      {"one letter more than any CHAR holds", "CHARS", "C", text(32768), too_long(32767, 32768)},
      {"the longest CHAR after it", "CHARS", "C", text(32767, "b"), ""},
  };
  check(link("WIN1252"), cases);
}

// Bytes borrowed from a request are counted as bytes, like bytes of its own, whatever they hold.
TEST_F(TextLengthTest, RefusedBytesAreCountedAsBytes) {
  static const std::string accents = repeat("é", 65536);
  const std::vector<Case> cases = {
      {"131,072 borrowed octets", "OCTS", "O", Value(BorrowedBytes{accents}),
       too_long(32765, 131072)},
      {"131,072 octets", "OCTS", "O", Value(Bytes{accents}), too_long(32765, 131072)},
  };
  check(link("WIN1252"), cases);
}

TEST_F(TextLengthTest, Utf8LinkCountsTheBytesOfMultiByteCharacters) {
  check(link("UTF8"),
        {
            {"8,191 characters of three bytes", "UTEXTS", "U", text(8191, "€"), ""},
            // Fewer characters than the longest VARCHAR, more bytes than it holds.
            {"16,383 characters of two bytes", "UTEXTS", "U", text(16383, "é"),
             too_long(8191, 16383)},
            {"8,192 characters", "UTEXTS", "U", text(8192), "string right truncation"},
            {"the longest text after it", "UTEXTS", "U", text(8191, "b"), ""},
            {"65,535 characters", "TEXTS", "V", text(65535), too_long(8191, 65535)},
            {"65,536 characters", "TEXTS", "V", text(65536), too_long(8191, 65536)},
            {"65,636 characters", "TEXTS", "V", text(65636), too_long(8191, 65636)},
            {"a million characters", "TEXTS", "V", text(1000000, "é"), too_long(8191, 1000000)},
            {"the column's whole text on this link", "TEXTS", "V", text(8191, "ç"), ""},
        });
}

// A text blob is written in segments of its own: no length of it goes into the message.
TEST_F(TextLengthTest, AMegabyteOfTextGoesIntoATextBlobWhole) {
  const Value memo(repeat("Ação € ç", 125000));  // a million characters
  for (const char* charset : {"WIN1252", "UTF8"}) {
    SCOPED_TRACE(charset);
    check(link(charset), {{"a megabyte", "MEMOS", "M", memo, ""}});
  }
  Connection c(link("WIN1252"));
  Query q(&c);
  q.Open("SELECT CHAR_LENGTH(M), OCTET_LENGTH(M) FROM MEMOS");
  EXPECT_EQ(q.Fields()[0]->AsInteger(), 1000000);
  EXPECT_EQ(q.Fields()[1]->AsInteger(), 1000000);
}

}  // namespace
}  // namespace qxb::db
