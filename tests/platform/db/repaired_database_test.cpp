// A pool whose requests failed because the database lacked an object or a right of the pool's
// user, and the database's owner adds it meanwhile on an attachment of its own (as
// db/update-db.sh does): the first requests after that commit are served, on whichever attachment
// of the pool they get, with no restart.
//
// The engine reads a user's rights on an object once per attachment, when a statement first uses
// the object, and keeps them: an attachment that read them before the GRANT (refused, or holding
// only some) would be refused for good. The table of what the database lacked, with what the
// pool's attachments did before:
//   - every right on a table: each attachment was refused a read;
//   - INSERT on a table that each attachment read (its rights read, and kept, without INSERT);
//     one of them was refused the write, inside its transaction;
//   - USAGE on a sequence: each was refused NEXT VALUE;
//   - the rights, revoked after each attachment read and wrote with them (the engine keeps them
//     there), so that only a fresh attachment is refused;
//   - the table itself; a column of a table each attachment read already; the sequence itself.
// Each case: kAttachments connections held at once run the request, at least one is refused as
// the case says, all are closed; the owner adds what lacked; then kAttachments + 1 connections
// held at once (each takes an idle attachment of the pool first) run it again, and every one
// is served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::db::repaired_database {
namespace {

constexpr int kAttachments = 3;
// A user of its own, without rights on what the owner of the test database makes.
constexpr const char* kUser = "KDWPZX";

struct Case {
  const char* what;
  std::vector<std::string> before;   // the owner's, before the pool opens
  std::string warm;                  // run first on each attachment, served ("": none)
  std::vector<std::string> between;  // the owner's, after that
  std::string request;               // refused, then served once `repair` is committed
  const char* refused;               // what the refusal says
  std::vector<std::string> repair;   // the owner's
};

// Runs `sql` once on each of `count` connections of `definition` held at once: a read outside
// any transaction (the attachment's kept read transaction and statements), anything else in a
// transaction of its own. The error of each ("" when served).
std::vector<std::string> on_each(const std::string& definition, int count, const std::string& sql) {
  std::vector<std::unique_ptr<Connection>> held;
  std::vector<std::string> errors;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<Connection>(definition));
    Connection& c = *held.back();
    try {
      Query q(&c);
      if (sql.rfind("SELECT", 0) == 0) {
        q.Open(sql);
      } else {
        Transaction tx(c);
        q.SQL().SetText(sql);
        q.ExecSQL();
        tx.Commit();
      }
      errors.emplace_back();
    } catch (const DbError& e) {
      errors.emplace_back(e.what());
      if (errors.back().empty()) errors.back() = "(an error without text)";
    }
  }
  return errors;
}

class RepairedDatabaseTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    if (testing::use_server() && !std::getenv("QXB_DB_PASSWORD_PZX"))
      GTEST_SKIP() << "QXB_DB_PASSWORD_PZX is not set: no second user on the server";
  }

  // A pooled definition on `db` as kUser.
  static std::string limited(const testing::TestDatabase& db) {
    DefinitionLines lines;
    for (const std::string& line : db.lines("UTF8"))
      if (line.rfind("User_Name=", 0) != 0 && line.rfind("Password=", 0) != 0)
        lines.push_back(line);
    lines.push_back(std::string("User_Name=") + kUser);
    if (testing::use_server())
      lines.push_back(std::string("Password=") + std::getenv("QXB_DB_PASSWORD_PZX"));
    lines.push_back("Pooled=True");
    const std::string name = testing::unique_name("LIMITED");
    ConnectionManager::Instance().AddIfMissing(name, lines);
    return name;
  }
};

TEST_P(RepairedDatabaseTest, TheFirstRequestsAfterTheRepairAreServed) {
  const Case& c = GetParam();
  std::vector<std::string> ddl = {"CREATE TABLE SEEN (N INTEGER)",
                                  std::string("GRANT SELECT ON SEEN TO USER ") + kUser};
  ddl.insert(ddl.end(), c.before.begin(), c.before.end());
  testing::TestDatabase db(testing::kEmptyDatabase, "UTF8", ddl);
  const std::string definition = limited(db);
  // Each attachment has read something before, so that its read transaction and kept statements
  // are from before the repair.
  for (const std::string& error : on_each(definition, kAttachments, "SELECT N FROM SEEN"))
    ASSERT_EQ(error, "");
  if (!c.warm.empty()) {
    for (const std::string& error : on_each(definition, kAttachments, c.warm))
      ASSERT_EQ(error, "") << c.warm;
  }
  if (!c.between.empty()) db.exec(c.between);

  const std::vector<std::string> before = on_each(definition, kAttachments + 1, c.request);
  int refused = 0;
  for (const std::string& error : before) refused += error.find(c.refused) != error.npos;
  ASSERT_GE(refused, 1) << c.request << ": " << ::testing::PrintToString(before);

  db.exec(c.repair);
  const std::vector<std::string> after = on_each(definition, kAttachments + 1, c.request);
  EXPECT_EQ(after, std::vector<std::string>(kAttachments + 1)) << c.request;
  // Later requests too, on the attachments those left in the pool.
  EXPECT_EQ(on_each(definition, kAttachments + 1, c.request),
            std::vector<std::string>(kAttachments + 1))
      << c.request;
}

std::string to(const char* right, const char* object) {
  return std::string("GRANT ") + right + " ON " + object + " TO USER " + kUser;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairedDatabaseTest,
    ::testing::Values(Case{"NoRightOnATable",
                           {"CREATE TABLE T (N INTEGER)"},
                           "",
                           {},
                           "SELECT COUNT(*) FROM T",
                           "no permission for SELECT access to TABLE T",
                           {to("ALL", "T")}},
                      Case{"InsertMissingOnATableRead",
                           {"CREATE TABLE T (N INTEGER)", to("SELECT", "T")},
                           "SELECT COUNT(*) FROM T",
                           {},
                           "INSERT INTO T (N) VALUES (1)",
                           "no permission for INSERT access to TABLE T",
                           {to("INSERT", "T")}},
                      Case{"NoUsageOfASequence",
                           {"CREATE SEQUENCE S", to("UPDATE", "SEEN")},
                           "",
                           {},
                           "UPDATE SEEN SET N = NEXT VALUE FOR S WHERE 1 = 0",
                           "no permission for USAGE access to GENERATOR S",
                           {"GRANT USAGE ON SEQUENCE S TO USER " + std::string(kUser)}},
                      Case{"RightsRevokedThenGrantedAgain",
                           {"CREATE TABLE T (N INTEGER)", to("ALL", "T")},
                           "INSERT INTO T (N) VALUES (1)",
                           {std::string("REVOKE ALL ON T FROM USER ") + kUser},
                           "SELECT COUNT(*) FROM T",
                           "no permission for SELECT access to TABLE T",
                           {to("ALL", "T")}},
                      Case{"MissingTable",
                           {},
                           "",
                           {},
                           "SELECT COUNT(*) FROM T",
                           "Table unknown",
                           {"CREATE TABLE T (N INTEGER)", to("ALL", "T")}},
                      Case{"MissingColumn",
                           {"CREATE TABLE T (N INTEGER)", to("ALL", "T")},
                           "SELECT N FROM T",
                           {},
                           "SELECT N, C FROM T",
                           "Column unknown",
                           {"ALTER TABLE T ADD C INTEGER"}},
                      Case{"MissingSequence",
                           {to("UPDATE", "SEEN")},
                           "",
                           {},
                           "UPDATE SEEN SET N = NEXT VALUE FOR S WHERE 1 = 0",
                           "generator S is not defined",
                           {"CREATE SEQUENCE S",
                            "GRANT USAGE ON SEQUENCE S TO USER " + std::string(kUser)}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.what); });

}  // namespace
}  // namespace qxb::db::repaired_database
