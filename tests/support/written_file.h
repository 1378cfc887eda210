// What a test's stand-in for standard error (a std::tmpfile) holds: for checks of the lines a
// component writes there. Header-only.
#ifndef QXB_TESTS_SUPPORT_WRITTEN_FILE_H
#define QXB_TESTS_SUPPORT_WRITTEN_FILE_H

#include <cstdio>
#include <string>

namespace qxb::testing {

// Everything written to `file` so far, read from its start.
inline std::string written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_WRITTEN_FILE_H
