/*
 * Tests reading a version stamp from ELF files. The stamp is a note holding four 32-bit numbers in
 * a named section. note_bytes builds such a note, elf_image wraps it in a minimal little-endian
 * ELF file of either class, and put writes the little-endian fields. The fixture writes each case
 * into a per-process temporary directory, and Module reads the stamped module so tests can cut or
 * patch it. Every file without a readable stamp must answer 0.0.0.0.
 */
#include "platform/rtl/version_stamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace qxb::rtl {
namespace {

namespace fs = std::filesystem;

// Writes value little-endian into width bytes starting at at, first growing the string with zeros
// if needed; for example 0x0102 with width 2 gives the bytes 02 01.
void put(std::string& bytes, size_t at, std::uint64_t value, size_t width) {
  if (bytes.size() < at + width) bytes.resize(at + width, '\0');
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Note layout: name size 4, descriptor size 16, the version note type, four name bytes (three
// letters and a NUL), then the four numbers.
std::string note_bytes(const char* name, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                       std::uint32_t d) {
  std::string note;
  put(note, 0, 4, 4);
  put(note, 4, 16, 4);
  put(note, 8, kVersionNoteType, 4);
  note.replace(12, 4, std::string(name, 4));
  const std::uint32_t numbers[] = {a, b, c, d};
  for (size_t i = 0; i < 4; ++i) put(note, 16 + 4 * i, numbers[i], 4);
  return note;
}

// A minimal ELF file: header, section-name table, one note section, three section headers.
std::string elf_image(bool is64, const std::string& section_name, const std::string& note) {
  // Sizes of the ELF header, of one section header, and of an offset word, for the 32-bit or
  // 64-bit class.
  const size_t header = is64 ? 64 : 52, entry = is64 ? 64 : 40, word = is64 ? 8 : 4;
  // The name table holds .shstrtab at offset 1 and the note section's name at offset 11, which are
  // the name fields given to the section headers below.
  const std::string names = std::string("\0.shstrtab\0", 11) + section_name + '\0';
  const size_t names_at = header, note_at = names_at + names.size();
  const size_t table_at = note_at + note.size();
  // Identification bytes: the magic, class 1 or 2 for 32 or 64 bits, data 1 for little-endian, and
  // version 1.
  std::string bytes = std::string(
                          "\x7f"
                          "ELF",
                          4) +
                      char(is64 ? 2 : 1) + char(1) + char(1);
  bytes.resize(header, '\0');
  // Offset of the section header table; the next three fields set the entry size, a count of three
  // entries, and index 1 for the name table.
  put(bytes, is64 ? 0x28 : 0x20, table_at, word);
  put(bytes, is64 ? 0x3A : 0x2E, entry, 2);
  put(bytes, is64 ? 0x3C : 0x30, 3, 2);
  put(bytes, is64 ? 0x3E : 0x32, 1, 2);
  bytes += names + note;
  // Entry 0 of the table stays all zeros as the null section.
  bytes.resize(table_at + 3 * entry, '\0');
  const struct {
    size_t name, type, offset, size;
  } sections[] = {{1, 3, names_at, names.size()}, {11, 7, note_at, note.size()}};
  for (size_t i = 0; i < 2; ++i) {
    // The two written entries follow the null entry.
    const size_t at = table_at + (i + 1) * entry;
    put(bytes, at, sections[i].name, 4);
    put(bytes, at + 4, sections[i].type, 4);
    put(bytes, at + (is64 ? 24 : 16), sections[i].offset, word);
    put(bytes, at + (is64 ? 32 : 20), sections[i].size, word);
  }
  return bytes;
}

class VersionStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qxb_version_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  static std::string Module() {
    // QXB_STAMPED_MODULE names a module whose stamp reads as 1.2.3.4.
    std::ifstream in(QXB_STAMPED_MODULE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(VersionStampTest, ReadsTheStampOfABuiltModule) {
  EXPECT_EQ(ReadFileVersion(QXB_STAMPED_MODULE), "1.2.3.4");
}

TEST_F(VersionStampTest, ReadsBothElfClasses) {
  // The last number is above INT32_MAX, so it must come out as an unsigned value.
  const std::string note = note_bytes("QXB", 7, 8, 9, 4000000000u);
  EXPECT_EQ(ReadFileVersion(Write("e32", elf_image(false, kVersionSection, note))),
            "7.8.9.4000000000");
  EXPECT_EQ(ReadFileVersion(Write("e64", elf_image(true, kVersionSection, note))),
            "7.8.9.4000000000");
}

TEST_F(VersionStampTest, FilesWithoutAValidStampAnswerZeros) {
  const std::string good = note_bytes("QXB", 1, 2, 3, 4);
  std::string big_endian = elf_image(true, kVersionSection, good);
  // Setting byte 5 to 2 marks the file as big-endian; such a file must answer zeros.
  big_endian[5] = 2;
  // The note cut to 20 bytes keeps its 12-byte header and 4-byte name but only one of its four
  // numbers.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "version 1.2.3.4\n"},
      {"other section", elf_image(true, ".note.other", good)},
      {"other note name", elf_image(true, kVersionSection, note_bytes("ABC", 1, 2, 3, 4))},
      {"short note", elf_image(true, kVersionSection, good.substr(0, 20))},
      {"big endian", big_endian},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(ReadFileVersion(Write("case", bytes)), "0.0.0.0") << name;
  }
  // A missing path and a directory also answer zeros rather than throwing.
  EXPECT_EQ(ReadFileVersion((dir_ / "missing.so").string()), "0.0.0.0");
  EXPECT_EQ(ReadFileVersion(dir_.string()), "0.0.0.0");
}

TEST_F(VersionStampTest, TruncatedModulesAnswerZeros) {
  const std::string module = Module();
  ASSERT_GT(module.size(), 64u);
  // Cuts inside the identification, at its 16-byte end, inside the 64-byte header and at its end,
  // halfway, and one byte short of the full file.
  for (size_t length :
       {size_t{3}, size_t{16}, size_t{40}, size_t{64}, module.size() / 2, module.size() - 1}) {
    EXPECT_EQ(ReadFileVersion(Write("cut.so", module.substr(0, length))), "0.0.0.0") << length;
  }
}

TEST_F(VersionStampTest, GarbageHeaderFieldsAnswerZeros) {
  struct Patch {
    size_t at, width;
    std::uint64_t value;
    const char* expected;
  };
  // These offsets are the 64-bit header fields that elf_image sets: section table offset, entry
  // size, entry count and name table index.
  const Patch patches[] = {
      {0x28, 8, ~std::uint64_t{0} - 8, "0.0.0.0"},  // section table past any file
      {0x28, 8, 1, "0.0.0.0"},                      // section table inside the file header
      {0x3A, 2, 1, "0.0.0.0"},                      // section headers too small
      {0x3E, 2, 0xFFFF, "0.0.0.0"},                 // name table index out of range
      {0x3C, 2, 0xFFFF, "1.2.3.4"},  // headers past the end are skipped; the stamp is found
  };
  for (const auto& p : patches) {
    std::string module = Module();
    put(module, p.at, p.value, p.width);
    EXPECT_EQ(ReadFileVersion(Write("bad.so", module)), p.expected) << p.at;
  }
  std::string module = Module();
  std::uint64_t table = 0;
  // Reads the section table offset back, little-endian, from its eight bytes.
  for (size_t i = 8; i-- > 0;) table = table << 8 | static_cast<unsigned char>(module[0x28 + i]);
  ASSERT_LT(table, module.size());
  // Every section header from there on reads as 0xFF bytes.
  for (size_t i = table; i < module.size(); ++i) module[i] = '\xFF';
  EXPECT_EQ(ReadFileVersion(Write("scrambled.so", module)), "0.0.0.0");
}

}  // namespace
}  // namespace qxb::rtl
