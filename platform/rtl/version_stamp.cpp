#include "platform/rtl/version_stamp.h"

#include <fstream>
#include <limits>
#include <optional>

namespace qxb::rtl {
namespace {

constexpr std::uint32_t kNoBits = 8;  // SHT_NOBITS: a section without bytes in the file

// Reads ranges of a file, refusing any that does not lie wholly inside it.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      const auto end = in_.tellg();
      size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
  }

  std::optional<std::string> Read(std::uint64_t offset, std::uint64_t length) {
    // Compares `length` with `size_ - offset` instead of adding them, so huge values from a
    // damaged header cannot wrap past the test. A failed read leaves the stream failed, so later
    // calls also answer nothing.
    if (!in_ || offset > size_ || length > size_ - offset) return std::nullopt;
    std::string bytes(length, '\0');
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
    return bytes;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

std::uint64_t little_endian(const std::string& bytes, size_t at, size_t width) {
  std::uint64_t value = 0;
  // Reads from the highest byte down, so bytes 34 12 at width 2 give 0x1234; `at + width` must lie
  // within `bytes`.
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where the fields sit in the file header and in a section header, by ELF class.
struct Layout {
  size_t header_size, shoff_at, shoff_width, shentsize_at, shnum_at, shstrndx_at;
  size_t section_size, name_at, type_at, offset_at, size_at, word;
};

constexpr Layout kElf32{52, 0x20, 4, 0x2E, 0x30, 0x32, 40, 0, 4, 16, 20, 4};
constexpr Layout kElf64{64, 0x28, 8, 0x3A, 0x3C, 0x3E, 64, 0, 4, 24, 32, 8};

struct Section {
  std::uint32_t name, type;
  std::uint64_t offset, size;
};

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : file_(path) {}

  std::optional<std::string> SectionBytes(const std::string& wanted) {
    if (!ReadHeader()) return std::nullopt;
    const auto names = SectionAt(shstrndx_);
    if (!names || names->type == kNoBits) return std::nullopt;
    const auto table = file_.Read(names->offset, names->size);
    if (!table) return std::nullopt;
    // Sections that cannot be read are skipped, and the first one whose name matches wins.
    for (std::uint64_t i = 0; i < shnum_; ++i) {
      const auto section = SectionAt(i);
      if (section && section->type != kNoBits && NameIs(*table, section->name, wanted))
        return file_.Read(section->offset, section->size);
    }
    return std::nullopt;
  }

 private:
  bool ReadHeader() {
    const auto ident = file_.Read(0, 16);
    // Accepts only little-endian files (data byte 1), because every field is read with
    // little_endian. The class byte then picks the 32- or 64-bit layout.
    if (!ident ||
        ident->compare(0, 4,
                       "\x7f"
                       "ELF") != 0 ||
        (*ident)[5] != 1)
      return false;
    if ((*ident)[4] == 1)
      layout_ = &kElf32;
    else if ((*ident)[4] == 2)
      layout_ = &kElf64;
    else
      return false;
    const auto header = file_.Read(0, layout_->header_size);
    if (!header) return false;
    shoff_ = little_endian(*header, layout_->shoff_at, layout_->shoff_width);
    shentsize_ = little_endian(*header, layout_->shentsize_at, 2);
    shnum_ = little_endian(*header, layout_->shnum_at, 2);
    shstrndx_ = little_endian(*header, layout_->shstrndx_at, 2);
    // A zero section offset, entries shorter than the layout's section header, or a name-table
    // index past the count all leave nothing to search.
    return shoff_ != 0 && shentsize_ >= layout_->section_size && shstrndx_ < shnum_;
  }

  std::optional<Section> SectionAt(std::uint64_t index) {
    const std::uint64_t step = index * shentsize_;  // both below 2^16: no overflow
    if (shoff_ > std::numeric_limits<std::uint64_t>::max() - step) return std::nullopt;
    const auto bytes = file_.Read(shoff_ + step, layout_->section_size);
    if (!bytes) return std::nullopt;
    const size_t word = layout_->word;
    return Section{static_cast<std::uint32_t>(little_endian(*bytes, layout_->name_at, 4)),
                   static_cast<std::uint32_t>(little_endian(*bytes, layout_->type_at, 4)),
                   little_endian(*bytes, layout_->offset_at, word),
                   little_endian(*bytes, layout_->size_at, word)};
  }

  static bool NameIs(const std::string& table, std::uint32_t at, const std::string& wanted) {
    // Compares the terminating NUL as well, so "abc" does not match "abcdef". A name cut off at
    // the table's end without its NUL never matches, because compare clamps to the table.
    return at < table.size() &&
           table.compare(at, wanted.size() + 1, wanted.c_str(), wanted.size() + 1) == 0;
  }

  FileReader file_;
  const Layout* layout_ = nullptr;
  std::uint64_t shoff_ = 0, shentsize_ = 0, shnum_ = 0, shstrndx_ = 0;
};

std::optional<std::string> version_from_note(const std::string& note) {
  if (note.size() < sizeof(VersionNote)) return std::nullopt;
  if (little_endian(note, 0, 4) != 4 || little_endian(note, 4, 4) != 16 ||
      little_endian(note, 8, 4) != kVersionNoteType || note.compare(12, 4, "QXB\0", 4) != 0)
    return std::nullopt;
  std::string text;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(little_endian(note, 16 + 4 * i, 4));
  }
  return text;
}

}  // namespace

std::string ReadFileVersion(const std::string& path) {
  const auto note = ElfFile(path).SectionBytes(kVersionSection);
  const auto version = note ? version_from_note(*note) : std::nullopt;
  return version.value_or("0.0.0.0");
}

}  // namespace qxb::rtl
