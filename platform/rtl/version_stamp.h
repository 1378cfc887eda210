// The module's version, stamped into its own ELF file and read back from any file.
//
// The build of a module places QXB_VERSION_STAMP(major, minor, release, build) once, in a source
// file of the module itself (an object file of a static library that nothing else references
// would be dropped by the linker, and its stamp with it). The stamp is an ELF note in the section
// ".note.qxb.version": name "QXB", type kVersionNoteType, four 32-bit numbers in the file's byte
// order.
#ifndef QXB_PLATFORM_RTL_VERSION_STAMP_H
#define QXB_PLATFORM_RTL_VERSION_STAMP_H

#include <cstdint>
#include <string>

namespace qxb::rtl {

inline constexpr const char* kVersionSection = ".note.qxb.version";
inline constexpr std::uint32_t kVersionNoteType = 0x51584201;

// The layout of an ELF note with a four-byte name and a sixteen-byte description.
struct VersionNote {
  std::uint32_t name_size;
  std::uint32_t desc_size;
  std::uint32_t type;
  char name[4];
  std::uint32_t numbers[4];
};

// The stamped version of the ELF file at `path` as "major.minor.release.build". Answers "0.0.0.0"
// when the file is missing or unreadable, is not a little-endian ELF file of 32 or 64 bits, or
// holds no valid stamp; never throws for the file's contents. Thread-safe.
std::string ReadFileVersion(const std::string& path);

}  // namespace qxb::rtl

#define QXB_VERSION_STAMP(major, minor, release, build)                      \
  extern "C" __attribute__((used, section(".note.qxb.version"), aligned(4))) \
  const ::qxb::rtl::VersionNote qxb_version_stamp = {                        \
      4, 16, ::qxb::rtl::kVersionNoteType, {'Q', 'X', 'B', '\0'}, {major, minor, release, build}}

#endif
