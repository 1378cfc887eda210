// The databases of the tests: `TestDatabase db{"qxb"}` (or "pzx", "fluxo") is a copy of that
// schema, `TestDatabase db{testing::kEmptyDatabase, "UTF8", ddl}` an empty database that runs the
// caller's DDL. Each is a file of its own with a pooled definition on it (definition()), copied
// from a template the build makes once (tests/support/make-template.sh) and removed with the
// object; reset() makes it afresh at the same path, for definition names registered only once.
//
// They open through the embedded engine as the schema's user (KDWQXB, KDWPZX), empty ones as
// SYSDBA. When QXB_TEST_FB_SERVER is set, empty databases are made on that server instead
// (QXB_TEST_FB_PORT, QXB_TEST_FB_USER, QXB_TEST_FB_PASSWORD; files in QXB_TEST_FB_DATA), and tests
// registered with QXB_TEST_REQUIRE_SERVER=1 skip without one (server_required_but_missing()).
#ifndef QXB_TESTS_SUPPORT_TEST_DATABASE_H
#define QXB_TESTS_SUPPORT_TEST_DATABASE_H

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/manager.h"

namespace qxb::testing {

// True when empty databases are made on a server; false for the embedded engine.
bool use_server();
// True when this test run demands a server but none is configured.
bool server_required_but_missing();

// A fresh definition name for this process, starting with `prefix`.
std::string unique_name(const std::string& prefix);

// The attachment, other than the asker's, of a statement running now on the database of the
// definition `definition` whose text contains `sql_part` (MON$STATEMENTS), looked for again and
// again until `within` has passed; 0 when none was seen.
int64_t running_statement_attachment(const std::string& definition, const std::string& sql_part,
                                     std::chrono::milliseconds within = std::chrono::seconds(20));

// Extra definition lines that bound every call to the server by `bound_ms` (CommandTimeout) but
// let the attach wait for the server's first answer as long as a busy machine needs (LoginTimeout,
// which the attach obeys instead): a check of the bound never fails while it attaches.
inline db::DefinitionLines bounded(long bound_ms) {
  return {"CommandTimeout=" + std::to_string(bound_ms), "LoginTimeout=120"};
}

// Runs `step` again until it returns without a DbError, for up to two minutes by the clock, and
// returns what it returns; the last error passes to the caller. For the set-up of a check of a
// tight CommandTimeout: on a busy machine one of its calls may outlast the bound, which is what
// the check is about, not what the set-up is for. A step makes its connections afresh.
template <class Step>
auto settled(Step step) -> decltype(step()) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    try {
      return step();
    } catch (const db::DbError&) {
      if (std::chrono::steady_clock::now() >= until) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

struct EmptyDatabase {};
inline constexpr EmptyDatabase kEmptyDatabase{};

class TestDatabase {
 public:
  // A copy of the template of `schema`: "qxb" (WIN1252), "pzx" or "fluxo" (UTF8).
  explicit TestDatabase(const std::string& schema);
  // A database with `charset` as its default character set, then `ddl` run in order, each
  // statement committed before the next.
  explicit TestDatabase(EmptyDatabase, const std::string& charset = "WIN1252",
                        const std::vector<std::string>& ddl = {});
  // Closes every idle pooled attachment of the process, then drops the database.
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& path() const { return path_; }
  // The database's default character set.
  const std::string& charset() const { return charset_; }
  // A pooled definition on the database, in its own character set.
  const std::string& definition() const { return definition_; }

  // Definition lines for the database, in `charset` ("": the database's own); `extra` lines are
  // appended (pool settings, ...).
  db::DefinitionLines lines(const std::string& charset = "",
                            const db::DefinitionLines& extra = {}) const;
  // Registers a definition of a fresh name with these lines and returns its name.
  std::string define(const std::string& charset = "", const db::DefinitionLines& extra = {}) const;
  // Runs statements in one transaction on a connection of its own, committed at the end.
  void exec(const std::vector<std::string>& statements) const;

  // Replaces the database by a new one at the same path: the template copied again, or the empty
  // database with its DDL made again. Idle pooled attachments are closed first; definitions on the
  // path stay valid.
  void reset();

 private:
  std::string template_file() const;
  void start();
  void make();
  void drop() noexcept;
  void discard() noexcept;

  std::string schema_;  // "" for an empty database
  std::string charset_;
  std::vector<std::string> ddl_;
  std::string user_;
  std::string folder_;  // the temporary folder of an embedded database, removed with it
  std::string path_;
  std::string definition_;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_TEST_DATABASE_H
