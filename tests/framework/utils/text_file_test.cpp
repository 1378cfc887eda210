/*
 * Checks decode_settings_text, which turns settings bytes into UTF-8: a byte-order mark selects
 * UTF-8 or UTF-16 of either byte order and is dropped; without a mark, valid UTF-8 is kept and
 * anything else is read as Windows-1252. read_settings_text reads a file through it and throws for
 * a missing path or a folder.
 */
#include "framework/utils/Utils.TextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qxb {
namespace {

TEST(SettingsTextTest, DecodesByMarkOrByContent) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // Cut or overlong sequences fail the UTF-8 check, so the whole text falls back to Windows-1252;
  // in UTF-16 a lone surrogate and a trailing odd byte each become a replacement character.
  const Case table[] = {
      {"plain UTF-8", "a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o"},
      {"UTF-8 of three and four bytes", "\xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"cut UTF-8 is Windows-1252", "\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},
      {"UTF-8 mark", "\xEF\xBB\xBF{}", "{}"},
      {"UTF-16LE",
       std::string("\xFF\xFE"
                   "a\0\xE7\0",
                   6),
       "a\xC3\xA7"},
      {"UTF-16BE", std::string("\xFE\xFF\0a\0\xE7", 6), "a\xC3\xA7"},
      {"UTF-16LE pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"UTF-16LE lone surrogate and odd byte", std::string("\xFF\xFE\x00\xD8x", 5),
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"Windows-1252", "a\xE7\xE3o \x80", "a\xC3\xA7\xC3\xA3o \xE2\x82\xAC"},
      {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"empty", "", ""},
  };
  for (const auto& c : table) EXPECT_EQ(decode_settings_text(c.bytes), c.expected) << c.name;
}

TEST(SettingsTextTest, ReadsFilesAndRefusesMissingOnes) {
  const auto path = std::filesystem::temp_directory_path() / "qxb_settings_text_test.ini";
  std::ofstream(path, std::ios::binary) << "[a]\r\nb=\xE9\r\n";
  EXPECT_EQ(read_settings_text(path.string()), "[a]\r\nb=\xC3\xA9\r\n");
  std::filesystem::remove(path);
  EXPECT_THROW(read_settings_text(path.string()), std::runtime_error);
  EXPECT_THROW(read_settings_text(path.parent_path().string()), std::runtime_error);
}

}  // namespace
}  // namespace qxb
