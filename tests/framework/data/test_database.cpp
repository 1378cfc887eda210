/*
 * Builds throwaway embedded databases for tests. The constructor makes a temporary folder and runs
 * the repository's create-db.sh there to create the database file. It then registers a pooled
 * definition on that file under a unique name. The destructor deletes the whole folder.
 */
#include "tests/framework/data/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qxb::testing {

std::string unique_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The process id plus a process-wide counter keeps names distinct across test processes and
  // threads. For example, prefix TEST_qxb in pid 42 gives TEST_qxb_42_1, then TEST_qxb_42_2.
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

TestDatabase::TestDatabase(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qxb-data-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why pattern must be a writable string.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  folder_ = pattern;
  path_ = folder_ + "/" + name + ".fdb";
  const std::string command = std::string("'") + QXB_SOURCE_DIR + "/db/create-db.sh' " + name +
                              " '" + path_ + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("create-db.sh failed for " + path_);
  }
  // Only the name qxb gets KDWQXB and WIN1252. Every other name gets KDWPZX and UTF8.
  const std::string user = name == "qxb" ? "KDWQXB" : "KDWPZX";
  const std::string charset = name == "qxb" ? "WIN1252" : "UTF8";
  definition_ = unique_name("TEST_" + name);
  db::ConnectionManager::Instance().AddIfMissing(
      definition_, db::DefinitionLines{"DriverID=FB", "Server=", "Port=", "Database=" + path_,
                                       "User_Name=" + user, "Password=", "Pooled=True",
                                       "POOL_MaximumItems=4", "CharacterSet=" + charset});
}

TestDatabase::~TestDatabase() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace qxb::testing
