/*
 * Tests how connection settings are read. settings_member_text turns each JSON member kind into
 * text. read_json_settings takes server, port and database from a setup file, under the keys of a
 * SettingsKeys triple, whatever the file's byte encoding. read_ini_settings takes them from a
 * connection section of an INI file. The VORN rules build a per-year database path and definition
 * name. File tests share a fixture that makes a new temporary folder for each test and removes it
 * afterwards, so files written in one test never reach another.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/data/connection_settings.h"
#include "framework/utils/JSON.Helpers.h"

namespace qxb {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxb-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable std::string passed
    // through data(). A null return means no folder was made, and the test stops.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // remove_all also deletes every file that write() put in the folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes the bytes unchanged, since binary mode does no newline conversion, and returns the full
  // path. The temporary ofstream is closed, and its bytes flushed, at the end of the statement,
  // before the path is used.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string folder_;
};

// Keys in the order server, port, database, which become the Server, Port and Database members
// checked below.
const SettingsKeys qxb_keys{"servidorQxb", "portaQxb", "bancoQxb"};

// Strings give their content without quotes, while numbers, booleans and null give their JSON
// text. Objects and arrays give the empty string. The "n" and "ns" cases show that a number and a
// numeric string both read as "3050".
TEST(SettingsMemberText, EveryJsonKindReadsAsItsText) {
  const web::Json object = web::Json::parse(
      R"({"s":"db.local","n":3050,"ns":"3050","f":1.5,"t":true,"no":false,"z":null,)"
      R"("o":{"a":1},"a":[1,2]})");
  const struct {
    const char* key;
    const char* text;
  } cases[] = {{"s", "db.local"}, {"n", "3050"}, {"ns", "3050"}, {"f", "1.5"}, {"t", "true"},
               {"no", "false"},   {"z", "null"}, {"o", ""},      {"a", ""}};
  for (const auto& c : cases) EXPECT_EQ(settings_member_text(object, c.key), c.text) << c.key;
}

// Member lookup is case-sensitive: "portaqxb" does not satisfy "portaQxb", and the exception
// message quotes the key that was asked for.
TEST(SettingsMemberText, MissingMemberNamesItsKey) {
  const web::Json object = web::Json::parse(R"({"portaqxb":"3050"})");
  try {
    settings_member_text(object, "portaQxb");
    FAIL() << "a missing key must fail";
  } catch (const EJSONException& e) {
    EXPECT_STREQ(e.what(), "Value 'portaQxb' not found");
  }
}

// Builds UTF-16 bytes with a byte-order mark from single-byte text, one code unit per byte, with
// the zero byte first for big-endian. This holds for ASCII and Latin-1 because their code points
// equal their byte values. For example, 0xE3 becomes E3 00 little-endian and 00 E3 big-endian.
std::string utf16(const std::string& ascii_and_latin1, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (unsigned char c : ascii_and_latin1) {
    const char unit[2] = {static_cast<char>(big_endian ? 0 : c),
                          static_cast<char>(big_endian ? c : 0)};
    out.append(unit, 2);
  }
  return out;
}

// All five files carry the same settings, and Database is always expected in UTF-8, so each
// encoding must be converted to UTF-8 on reading. The port is written as the number 3050 and reads
// as "3050". Charset is not among the keys and stays empty.
TEST_F(SettingsFileTest, EveryEncodingReadsTheSame) {
  // "São" in the database path: UTF-8 C3 A3, Windows-1252 / UTF-16 E3.
  const std::string utf8 = R"({"servidorQxb":"10.0.0.5","portaQxb":3050,"bancoQxb":"/dados/S)"
                           "\xC3\xA3"
                           R"(o.fdb"})";
  const std::string latin1 = R"({"servidorQxb":"10.0.0.5","portaQxb":3050,"bancoQxb":"/dados/S)"
                             "\xE3"
                             R"(o.fdb"})";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"utf8.json", utf8},
               {"utf8bom.json", "\xEF\xBB\xBF" + utf8},
               {"utf16le.json", utf16(latin1, false)},
               {"utf16be.json", utf16(latin1, true)},
               {"ansi.json", latin1}};
  for (const auto& f : files) {
    const TConnectionSettings s = read_json_settings(write(f.name, f.bytes), qxb_keys);
    EXPECT_EQ(s.Server, "10.0.0.5") << f.name;
    EXPECT_EQ(s.Port, "3050") << f.name;
    EXPECT_EQ(s.Database, "/dados/S\xC3\xA3o.fdb") << f.name;
    EXPECT_EQ(s.Charset, "") << f.name;
  }
}

// Each failure has its own exception: a missing file gives a runtime_error reading "<path> not
// found", and a top-level array gives EInvalidCast. Truncated JSON gives a runtime_error, and an
// object lacking the database key gives EJSONException.
TEST_F(SettingsFileTest, FailuresOfTheSetupFile) {
  const std::string missing = folder_ + "/setup.json";
  try {
    read_json_settings(missing, qxb_keys);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), missing + " not found");
  }
  EXPECT_THROW(read_json_settings(write("array.json", "[1,2]"), qxb_keys), EInvalidCast);
  EXPECT_THROW(read_json_settings(write("bad.json", "{\"servidorQxb\":"), qxb_keys),
               std::runtime_error);
  EXPECT_THROW(
      read_json_settings(write("nokey.json", R"({"servidorQxb":"a","portaQxb":1})"), qxb_keys),
      EJSONException);
}

// The section name matches regardless of case ("[connection]"). Keys and values are trimmed at
// both ends but keep inner spaces ("a b"), and a line starting with ';' is skipped. CRLF line ends
// work. A file without the section, or an empty file, gives empty fields; only a missing file
// throws.
TEST_F(SettingsFileTest, IniConnectionSection) {
  const struct {
    const char* text;
    const char* server;
    const char* port;
    const char* database;
  } cases[] = {
      {"[CONNECTION]\r\nServer=10.1.1.1\r\nPort=3050\r\nDatabase=/d/t.fdb\r\n", "10.1.1.1", "3050",
       "/d/t.fdb"},
      {"[Other]\nServer=x\n[connection]\n server = a b \n;Port=1\n", "a b", "", ""},
      {"[GERAL]\nServer=x\nPort=1\nDatabase=y\n", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const TConnectionSettings s = read_ini_settings(write("t.ini", c.text));
    EXPECT_EQ(s.Server, c.server) << c.text;
    EXPECT_EQ(s.Port, c.port) << c.text;
    EXPECT_EQ(s.Database, c.database) << c.text;
  }
  EXPECT_THROW(read_ini_settings(folder_ + "/none.ini"), std::runtime_error);
}

// A trailing separator is not doubled. The separator added follows the last one in the path, so
// "D:\\Dados/sub" gets '/'. Spaces after a trailing backslash are kept, with no separator added
// before ARQ. The year goes in unchanged, a '/' included, both in the ARQ folder and in the VORN
// file name.
TEST(VornRules, DatabasePathPerYear) {
  const struct {
    const char* database;
    const char* year;
    const char* path;
  } cases[] = {
      {"D:\\Dados", "2024", "D:\\Dados\\ARQ2024\\VORN2024.FDB"},
      {"D:\\Dados\\", "2024", "D:\\Dados\\ARQ2024\\VORN2024.FDB"},
      {"D:\\Dados\\  ", "2024", "D:\\Dados\\  ARQ2024\\VORN2024.FDB"},
      {"/dados/", "2024", "/dados/ARQ2024/VORN2024.FDB"},
      {"/dados", "2024", "/dados/ARQ2024/VORN2024.FDB"},
      {"D:\\Dados/sub", "2024", "D:\\Dados/sub/ARQ2024/VORN2024.FDB"},
      {"/dados", "2024/1", "/dados/ARQ2024/1/VORN2024/1.FDB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorn_database_path(c.database, c.year), c.path) << c.database << " " << c.year;
  }
}

// The name is "VORN_Pooled_" followed by the year with every character other than a letter, digit
// or underscore dropped. For example, " a_b-c.9 " loses its spaces, '-' and '.', and gives
// "a_bc9".
TEST(VornRules, DefinitionNameKeepsLettersDigitsAndUnderscore) {
  EXPECT_EQ(vorn_definition_name("2024/1"), "VORN_Pooled_20241");
  EXPECT_EQ(vorn_definition_name("2024"), "VORN_Pooled_2024");
  EXPECT_EQ(vorn_definition_name(" a_b-c.9 "), "VORN_Pooled_a_bc9");
}

}  // namespace
}  // namespace qxb
