/*
 * Creates and removes a Firebird database per fixture and builds its connection definition lines
 * from environment variables. A process-wide counter joined with the process id makes each
 * database file and each registered definition name unique. The destructor shuts the connection
 * pool down before dropping the file, so pooled attachments release it first.
 */
#include "test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/db/error.h"
#include "platform/db/manager.h"

// The client library and the embedded engine keep process-lifetime caches (ICU, iconv) that the
// leak checker reports at exit; they are not ours to free.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  // Each line is one suppression pattern, matched against the library or function names in a
  // reported leak's stack.
  return "leak:libfbclient.so\nleak:libEngine12.so\nleak:libicuuc.so\nleak:libicui18n.so\n"
         "leak:__gconv\n";
}
#endif

namespace qxb::db::testing {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::atomic<int> g_counter{0};

}  // namespace

bool use_server() { return !env("QXB_TEST_FB_SERVER").empty(); }

bool server_required_but_missing() {
  return env("QXB_TEST_REQUIRE_SERVER") == "1" && !use_server();
}

TestDatabase::TestDatabase(const std::string& default_charset,
                           const std::vector<std::string>& ddl) {
  // The server's data folder is used only when a server is configured. Otherwise the folder is
  // TMPDIR, or /tmp when TMPDIR is unset or empty.
  std::string dir = use_server() && !env("QXB_TEST_FB_DATA").empty() ? env("QXB_TEST_FB_DATA")
                    : env("TMPDIR").empty()                          ? "/tmp"
                                                                     : env("TMPDIR");
  path_ =
      dir + "/qxb_db_test_" + std::to_string(getpid()) + "_" + std::to_string(g_counter++) + ".fdb";
  // Clears any file left at this path, so creation starts from nothing.
  unlink(path_.c_str());
  CreateDatabase(lines(), default_charset);
  if (!ddl.empty()) exec(ddl);
}

TestDatabase::~TestDatabase() {
  ConnectionManager::Instance().Shutdown();
  try {
    DropDatabase(lines());
  } catch (const DbError&) {
    unlink(path_.c_str());  // still attached somewhere; the file goes, the engine lets it go
  }
}

DefinitionLines TestDatabase::lines(const std::string& charset,
                                    const DefinitionLines& extra) const {
  DefinitionLines out = {"DriverID=FB", "Database=" + path_, "CharacterSet=" + charset};
  if (use_server()) {
    out.push_back("Server=" + env("QXB_TEST_FB_SERVER"));
    out.push_back("Port=" + env("QXB_TEST_FB_PORT"));
    out.push_back("User_Name=" + env("QXB_TEST_FB_USER"));
    out.push_back("Password=" + env("QXB_TEST_FB_PASSWORD"));
  } else {
    // The embedded engine gets only a user name: no server, port or password.
    out.push_back("User_Name=SYSDBA");
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::string TestDatabase::define(const std::string& charset, const DefinitionLines& extra) {
  // A fresh name per call, so each definition is registered anew instead of matching an earlier
  // one.
  std::string name = "TEST_DEF_" + std::to_string(getpid()) + "_" + std::to_string(g_counter++);
  ConnectionManager::Instance().AddIfMissing(name, lines(charset, extra));
  return name;
}

void TestDatabase::exec(const std::vector<std::string>& statements) {
  auto connection = Connection::FromLines(lines("UTF8"));
  Transaction tx(*connection);
  for (const auto& sql : statements) {
    connection->ExecSQL(sql);
    // DDL must be committed before later statements of the list can use it.
    connection->Commit();
    // A new transaction is opened after each commit, so the one left open after the last statement
    // is what tx.Commit ends.
    connection->StartTransaction();
  }
  tx.Commit();
}

}  // namespace qxb::db::testing
