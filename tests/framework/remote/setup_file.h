// Writes and removes the settings file that the code under test reads.
#ifndef QXB_TESTS_FRAMEWORK_REMOTE_SETUP_FILE_H
#define QXB_TESTS_FRAMEWORK_REMOTE_SETUP_FILE_H

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/utils/Utils.IOUtils.h"

namespace qxb::testing {

inline void write_setup(const std::string& text) {
  const std::filesystem::path path = TIOUtils::GetSetupDirectory();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

inline void remove_setup() { std::filesystem::remove(TIOUtils::GetSetupDirectory()); }

}  // namespace qxb::testing

#endif
