// A fresh database per fixture: created in a temporary folder through the embedded engine, or on
// the server named by QXB_TEST_FB_SERVER / QXB_TEST_FB_PORT (user QXB_TEST_FB_USER, password
// QXB_TEST_FB_PASSWORD, files in QXB_TEST_FB_DATA) when that is set. Tests registered with
// QXB_TEST_REQUIRE_SERVER=1 skip without a server.
#ifndef QXB_TESTS_PLATFORM_DB_TEST_DATABASE_H
#define QXB_TESTS_PLATFORM_DB_TEST_DATABASE_H

#include <string>
#include <vector>

#include "platform/db/connection.h"

namespace qxb::db::testing {

// True when the tests should run against a server; false for the embedded engine.
bool use_server();
// True when this test run demands a server but none is configured.
bool server_required_but_missing();

class TestDatabase {
 public:
  // Creates the database with `default_charset` and runs `ddl` (one statement per entry).
  explicit TestDatabase(const std::string& default_charset = "WIN1252",
                        const std::vector<std::string>& ddl = {});
  // Closes every idle pooled attachment and drops the database.
  ~TestDatabase();

  // Definition lines for this database; `extra` lines are appended (pool settings, ...).
  DefinitionLines lines(const std::string& charset = "WIN1252",
                        const DefinitionLines& extra = {}) const;
  // Registers a definition of a fresh name with these lines and returns its name.
  std::string define(const std::string& charset = "WIN1252", const DefinitionLines& extra = {});
  // Runs statements in one committed transaction on a connection of its own.
  void exec(const std::vector<std::string>& statements);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qxb::db::testing

#endif  // QXB_TESTS_PLATFORM_DB_TEST_DATABASE_H
