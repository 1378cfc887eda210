/*
 * Checks the connection-test route without a real server: which missing member is named, the
 * definition lines the service builds from a body, how silent and closed peers fail, and that an
 * empty server still goes over the network. The fixture puts kSecret in QXB_DB_PASSWORD_QXB for
 * every test and removes it afterwards. It must appear in the Password line and never in an
 * answer. SilentPeerTest also writes a one-second timeout into the setup file before the route is
 * used.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/controllers/Controllers.Test.Connection.h"
#include "api/services/Services.Test.Connection.h"
#include "framework/utils/Utils.IOUtils.h"
#include "platform/db/manager.h"
#include "tests/api/test_connection/route_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

// This is also the expected value of the Password line, which shows that the password comes from
// the environment and not from the body.
constexpr const char* kSecret = "s3nha-de-teste";

// A local port nothing listens on: bound, read, then released.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zero-initialized port asks the kernel for a free one, which getsockname then reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class TestConnectionTest : public ::testing::Test {
 protected:
  // Overwrite is set, so a value already in the environment cannot reach the expected lines.
  void SetUp() override { setenv("QXB_DB_PASSWORD_QXB", kSecret, 1); }
  void TearDown() override { unsetenv("QXB_DB_PASSWORD_QXB"); }
  testing::TestConnectionRoute route_;
};

TEST_F(TestConnectionTest, MissingMembersAreNamedInReadingOrder) {
  const struct {
    const char* body;
    const char* content_type;
    const char* error;
  } cases[] = {
      {"", "", "Value 'server' not found"},
      {"não é json", "text/plain", "Value 'server' not found"},
      {"{}", "application/json", "Value 'server' not found"},
      {R"({"Server": "db", "port": 3050, "database": "x"})", "application/json",
       "Value 'server' not found"},
      {R"({"server": "db", "database": "x"})", "application/json", "Value 'port' not found"},
      {R"({"server": "db", "port": "3050"})", "application/json", "Value 'database' not found"},
      {"[1, 2]", "application/json", "Invalid class typecast"},
  };
  // Only the first missing member is named, in the order server, port, database. Names are matched
  // case-sensitively, so "Server" counts as missing. An empty or non-JSON body reads like an
  // object with no members, while a JSON array fails on the typecast instead.
  for (const auto& c : cases) {
    const web::Response response = route_.Post(c.body, c.content_type);
    EXPECT_EQ(response.status, 500) << c.body;
    EXPECT_EQ(testing::error_text(response), c.error) << c.body;
  }
}

TEST_F(TestConnectionTest, LinesComeFromTheBodyAndTheTargetsSettings) {
  const web::Json as_number = {{"server", "db.prefeitura"}, {"port", 3050}, {"database", "/d.fdb"}};
  const web::Json as_text = {{"server", "db.prefeitura"},
                             {"port", "3050"},
                             {"database", "/d.fdb"},
                             {"user", "SYSDBA"},
                             {"password", "masterkey"}};
  const db::DefinitionLines expected = {
      "DriverID=FB",     "Server=db.prefeitura", "Port=3050",
      "Database=/d.fdb", "User_Name=KDWQXB",     std::string("Password=") + kSecret,
      "Pooled=False",    "Protocol=TCPIP",       "CharacterSet=NONE",
      "SQLDialect=3",    "LoginTimeout=5",       "AuthClient=Srp256,Srp"};
  // The body's user and password are ignored: User_Name is fixed and Password comes from the
  // environment. A numeric port and a text port give the same Port line.
  EXPECT_EQ(TServiceTestConnection::ConnectionLines(as_number), expected);
  EXPECT_EQ(TServiceTestConnection::ConnectionLines(as_text), expected);

  // An empty port passes through unchanged as "Port=" and is not rejected at this layer.
  const auto empty_port = TServiceTestConnection::ConnectionLines(
      {{"server", "db"}, {"port", ""}, {"database", "/d.fdb"}});
  EXPECT_EQ(empty_port[2], "Port=");
  // The client counts whole seconds; a part of one is not rounded away to "no timeout".
  EXPECT_EQ(TServiceTestConnection::ConnectionLines(as_number, 1500)[10], "LoginTimeout=2");
  // Worked numbers: 1500 ms gives 2 and 200 ms gives 1, so milliseconds over 1000 are rounded up.
  // Index 10 is the LoginTimeout line, which reads 5 when no timeout argument is given.
  EXPECT_EQ(TServiceTestConnection::ConnectionLines(as_number, 200)[10], "LoginTimeout=1");
}

class SilentPeerTest : public TestConnectionTest {
 protected:
  void SetUp() override {
    TestConnectionTest::SetUp();
    std::filesystem::create_directories(setup_.parent_path());
    // Written before the route runs, so the timeout it reads is 1000 ms, which the test checks
    // first.
    std::ofstream(setup_) << R"({"timeoutConexaoBanco": 1000})";
  }
  void TearDown() override {
    // Removed so that later tests read a setup without this timeout.
    std::filesystem::remove(setup_);
    TestConnectionTest::TearDown();
  }
  const std::filesystem::path setup_ = TIOUtils::GetSetupDirectory();
};

// Each test may wait out its timeout on a silent peer; only a few wait at once, and a caller
// past them is answered at once instead of taking another worker.
TEST_F(SilentPeerTest, SilentPeersFailWithinTheTimeoutAndOnlyAFewWaitAtOnce) {
  EXPECT_EQ(connection_test_timeout_ms(), 1000);
  qxb::testing::LoopbackPeer peer(qxb::testing::LoopbackPeer::Accepted::Held);
  const web::Json body = {
      {"server", "127.0.0.1"}, {"port", peer.port()}, {"database", "/var/lib/qxb/qxb.fdb"}};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<web::Response>> running;
  // Four posts run at once. The lambda takes route_ and body by reference, and both stay alive
  // because every future is read before the test ends.
  for (int i = 0; i < 4; ++i) {
    running.push_back(std::async(std::launch::async, [&] { return route_.Post(body.dump()); }));
  }
  // Each test dials the peer twice: the data layer reaches its port first, then the client
  // attaches.
  for (int waited = 0; peer.accepted() < 8 && waited < 2000; ++waited) {
    // Sleeps 5 ms per round for up to 2000 rounds, about ten seconds, until all four tests have
    // dialed twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(peer.accepted(), 8u);
  // Eight accepts mean all four tests are waiting. This fifth call is then turned away with 503,
  // so exactly four may wait at once.
  const web::Response turned_away = route_.Post(body.dump());
  EXPECT_EQ(turned_away.status, 503);
  EXPECT_EQ(testing::error_text(turned_away), controllers::test_connection::kTooManyTests);
  for (auto& test : running) {
    const web::Response response = test.get();
    EXPECT_EQ(response.status, 500);
    // Each waiting test fails with 500 once its timeout passes, and no body carries the password.
    EXPECT_EQ(response.body.find(kSecret), std::string::npos);
  }
  // Bounded by the one-second timeout, not the client's default of minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // Still eight, so the turned-away call never reached the peer.
  EXPECT_EQ(peer.accepted(), 8u);
}

TEST_F(TestConnectionTest, AnUnreachableServerAnswersTheClientsErrorWithoutTheSecret) {
  // Counting before and after shows that a failed attach leaves no attachment open.
  const size_t before = db::ConnectionManager::OpenAttachments();
  const web::Json body = {
      {"server", "127.0.0.1"}, {"port", closed_port()}, {"database", "/var/lib/qxb/qxb.fdb"}};
  const web::Response response = route_.Post(body.dump());
  EXPECT_EQ(response.status, 500);
  const std::string error = testing::error_text(response);
  // The client's error names the host it tried to reach.
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  EXPECT_EQ(response.body.find(kSecret), std::string::npos);
  EXPECT_EQ(db::ConnectionManager::OpenAttachments(), before);
}

// With no server the test must still go over the network: a database file on this machine is
// never opened in-process, where the embedded engine would let any caller in.
TEST_F(TestConnectionTest, AnEmptyServerNeverOpensTheFileInProcess) {
  // A real database file on this machine, so opening it in process would succeed.
  const testing::TestDatabase database("pzx");
  const web::Json body = {{"server", ""}, {"port", closed_port()}, {"database", database.path()}};
  const web::Response response = route_.Post(body.dump());
  EXPECT_EQ(response.status, 500) << response.body;
  // The error names localhost, which shows that the empty server was dialed over the network at
  // the closed port and failed.
  EXPECT_NE(testing::error_text(response).find("localhost"), std::string::npos) << response.body;
}

}  // namespace
}  // namespace qxb
