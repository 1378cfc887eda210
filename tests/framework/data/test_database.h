// Fresh embedded databases made from db/ for the tests, and a registered definition on them.
#ifndef QXB_TESTS_FRAMEWORK_DATA_TEST_DATABASE_H
#define QXB_TESTS_FRAMEWORK_DATA_TEST_DATABASE_H

#include <string>

#include "platform/db/manager.h"

namespace qxb::testing {

// A database `name` (qxb, pzx, fluxo) made by db/create-db.sh in a new temporary folder, and a
// definition of the data layer on it under a name of its own. The folder is removed with it.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& name);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& path() const { return path_; }
  // A registered definition (pooled, embedded) on the database.
  const std::string& definition() const { return definition_; }

 private:
  std::string folder_;
  std::string path_;
  std::string definition_;
};

// A fresh definition name for this process, starting with `prefix`.
std::string unique_name(const std::string& prefix);

}  // namespace qxb::testing

#endif  // QXB_TESTS_FRAMEWORK_DATA_TEST_DATABASE_H
