/*
 * Makes throwaway test databases. A database is either a copy of a schema template in a fresh
 * temporary folder, or empty; an empty one is created on a configured server or by the embedded
 * engine, then gets any DDL statements it was given. start() builds the file and registers a
 * pooled connection definition under a unique name. discard() shuts the connection pool down,
 * drops or unlinks the file and removes the folder, and reset() rebuilds in place. Helpers read
 * the environment that selects a server and poll for a statement running on another attachment.
 */
#include "tests/support/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/db/error.h"
#include "platform/db/query.h"

// The client library and the embedded engine keep process-lifetime caches (ICU, iconv) that the
// leak checker reports at exit; they are not ours to free.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  // Each line suppresses leak reports whose stack passes through the named library or symbol.
  return "leak:libfbclient.so\nleak:libEngine12.so\nleak:libicuuc.so\nleak:libicui18n.so\n"
         "leak:__gconv\n";
}
#endif

namespace qxb::testing {

namespace fs = std::filesystem;

namespace {

// An unset variable reads as an empty string, so callers test for emptiness rather than null.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The counter is atomic, so names made on different threads never repeat within the process.
std::atomic<int> g_counter{0};

std::string new_folder() {
  // mkdtemp replaces the XXXXXX in the buffer, so the pattern string becomes the new folder's
  // path.
  std::string pattern = (fs::temp_directory_path() / "qxb-db-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

}  // namespace

bool use_server() { return !env("QXB_TEST_FB_SERVER").empty(); }

bool server_required_but_missing() {
  return env("QXB_TEST_REQUIRE_SERVER") == "1" && !use_server();
}

std::string unique_name(const std::string& prefix) {
  // The process id keeps names apart across processes sharing one server; the counter keeps them
  // apart within a process. For example, "qxb_test_4321_3".
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++g_counter);
}

int64_t running_statement_attachment(const std::string& definition, const std::string& sql_part,
                                     std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  // do-while makes at least one probe even when `within` is zero; 0 means no such statement was
  // seen in time.
  do {
    // Each transaction sees the monitoring tables as they were at its first look.
    db::Connection probe(definition);
    db::Transaction transaction(probe);
    db::Query query(&probe);
    // Excluding current_connection keeps the probe from finding its own query.
    query.SQL().SetText(
        "select first 1 MON$ATTACHMENT_ID as ID from MON$STATEMENTS where MON$STATE = 1 and "
        "MON$ATTACHMENT_ID <> current_connection and MON$SQL_TEXT containing :PART");
    query.ParamByName("PART").SetValue(sql_part);
    query.Open();
    if (!query.IsEmpty()) return query.FieldByName("ID").AsLargeInt();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return 0;
}

TestDatabase::TestDatabase(const std::string& schema) : schema_(schema) {
  // The schema fixes the character set and user; an unknown schema throws before any folder is
  // made.
  if (schema == "qxb") {
    charset_ = "WIN1252";
    user_ = "KDWQXB";
  } else if (schema == "pzx" || schema == "fluxo") {
    charset_ = "UTF8";
    user_ = "KDWPZX";
  } else {
    throw std::invalid_argument("no template for the schema '" + schema + "' (qxb, pzx, fluxo)");
  }
  folder_ = new_folder();
  path_ = folder_ + "/" + schema + ".fdb";
  start();
}

TestDatabase::TestDatabase(EmptyDatabase, const std::string& charset,
                           const std::vector<std::string>& ddl)
    : charset_(charset), ddl_(ddl) {
  if (use_server()) {
    user_ = env("QXB_TEST_FB_USER");
    const std::string data = env("QXB_TEST_FB_DATA");
    path_ = (data.empty() ? fs::temp_directory_path().string() : data) + "/" +
            unique_name("qxb_test") + ".fdb";
    // A file left over with the same name is removed first. folder_ stays empty here, so discard
    // removes only the database.
    unlink(path_.c_str());
  } else {
    user_ = "SYSDBA";
    folder_ = new_folder();
    path_ = folder_ + "/empty.fdb";
  }
  start();
}

TestDatabase::~TestDatabase() { discard(); }

void TestDatabase::start() {
  // The destructor does not run when a constructor throws, so a failed build is cleaned up here
  // before rethrowing.
  try {
    make();
  } catch (...) {
    discard();
    throw;
  }
  // The definition is registered only once the file exists.
  definition_ = define("", {"Pooled=True", "POOL_MaximumItems=4"});
}

void TestDatabase::discard() noexcept {
  drop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string TestDatabase::template_file() const {
  const fs::path folder = QXB_TEST_TEMPLATE_DIR;
  // A schema's template always wins. For an empty server database, an empty result sends make() to
  // the engine to create it.
  if (!schema_.empty()) return (folder / (schema_ + ".fdb")).string();
  if (use_server()) return "";
  // Empty templates exist for the character sets the tests use; others are made by the engine.
  const fs::path empty = folder / ("empty-" + charset_ + ".fdb");
  std::error_code ec;
  return fs::exists(empty, ec) ? empty.string() : "";
}

void TestDatabase::make() {
  const std::string source = template_file();
  if (source.empty()) {
    db::CreateDatabase(lines(), charset_);
  } else {
    std::error_code ec;
    if (!fs::copy_file(source, path_, ec)) {
      throw std::runtime_error("cannot copy the template " + source + " (" + ec.message() +
                               "); the target qxb_test_templates makes it");
    }
  }
  if (ddl_.empty()) return;
  // The DDL always runs over a UTF8 connection, whatever the database's own character set.
  auto connection = db::Connection::FromLines(lines("UTF8"));
  db::Transaction transaction(*connection);
  for (const std::string& sql : ddl_) {
    connection->ExecSQL(sql);
    // DDL takes effect at commit; later statements of the list may use it.
    connection->Commit();
    connection->StartTransaction();
  }
  transaction.Commit();
}

void TestDatabase::drop() noexcept {
  // The pool is shut down first, so no pooled attachment still holds the file.
  db::ConnectionManager::Instance().Shutdown();
  // Only empty databases are dropped through the engine; schema copies are just unlinked.
  if (schema_.empty()) {
    try {
      db::DropDatabase(lines());
      return;
    } catch (const std::exception&) {
      // still attached somewhere, or never made: the file goes, the engine lets it go
    }
  }
  unlink(path_.c_str());
}

void TestDatabase::reset() {
  drop();
  make();
}

db::DefinitionLines TestDatabase::lines(const std::string& charset,
                                        const db::DefinitionLines& extra) const {
  db::DefinitionLines out = {"DriverID=FB", "Database=" + path_,
                             "CharacterSet=" + (charset.empty() ? charset_ : charset)};
  // Server settings apply only to empty databases while a server is configured; schema copies are
  // always opened by the embedded engine.
  if (schema_.empty() && use_server()) {
    out.push_back("Server=" + env("QXB_TEST_FB_SERVER"));
    out.push_back("Port=" + env("QXB_TEST_FB_PORT"));
    out.push_back("User_Name=" + user_);
    out.push_back("Password=" + env("QXB_TEST_FB_PASSWORD"));
  } else {
    // The embedded engine trusts the user name it is given.
    out.push_back("User_Name=" + user_);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::string TestDatabase::define(const std::string& charset,
                                 const db::DefinitionLines& extra) const {
  // Each call registers a new name, so definitions with different character sets or extra lines
  // never collide.
  const std::string name = unique_name("TEST_DB");
  db::ConnectionManager::Instance().AddIfMissing(name, lines(charset, extra));
  return name;
}

void TestDatabase::exec(const std::vector<std::string>& statements) const {
  auto connection = db::Connection::FromLines(lines("UTF8"));
  db::Transaction transaction(*connection);
  // All statements share one transaction, committed at the end, unlike make(), which commits after
  // each one.
  for (const std::string& sql : statements) connection->ExecSQL(sql);
  transaction.Commit();
}

}  // namespace qxb::testing
