// Reading a settings text file (setup.json, the INI files) whatever encoding its writer used.
// Thread-safe; the caller owns the text returned.
#ifndef QXB_FRAMEWORK_UTILS_UTILS_TEXTFILE_H
#define QXB_FRAMEWORK_UTILS_UTILS_TEXTFILE_H

#include <string>

namespace qxb {

// The whole file at `path` as UTF-8 text. A byte-order mark selects UTF-8, UTF-16LE or UTF-16BE
// (the mark is not part of the text); without one the bytes are taken as UTF-8 when they are
// valid UTF-8 and as Windows-1252 otherwise. Broken UTF-16 (a lone surrogate, an odd last byte)
// becomes U+FFFD. Throws std::runtime_error when the file cannot be read.
std::string read_settings_text(const std::string& path);

// The same decoding applied to bytes already in memory.
std::string decode_settings_text(const std::string& bytes);

}  // namespace qxb

#endif
