/*
 * Tests that TDriverLinkConfiguration, given the module's folder, looks for libfbclient.so in it.
 * With no file there, FBDriverLink is empty and the process's client library stays unset. A copy
 * of the system client becomes both VendorLib and the process's client library. A file that is not
 * a library throws a DbError naming its path and leaves the choice unset.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "framework/data/FireDAC.Configuration.Drivers.Link.h"
#include "platform/db/client_library.h"
#include "platform/db/error.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;

// The client library is a choice of the whole process: every test starts with the linked one and
// puts it back (no test attaches, so the choice never becomes fixed).
class DriverLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db::ClientLibrary(), "");
    // mkdtemp needs a writable array. The trailing slash on folder_ lets each test append a file
    // name directly.
    char pattern[] = "/tmp/qxb-driverlink-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
  }
  void TearDown() override {
    db::UseClientLibrary("");
    fs::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(DriverLinkTest, NoClientBesideTheModuleKeepsTheSystemOne) {
  TDriverLinkConfiguration link(folder_);
  EXPECT_FALSE(link.FBDriverLink().has_value());
  EXPECT_EQ(db::ClientLibrary(), "");
}

TEST_F(DriverLinkTest, AClientBesideTheModuleServesTheProcess) {
  const fs::path system_client = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
  // A real library is needed to copy, so the test skips when the system client is not at this
  // path.
  if (!fs::exists(system_client)) GTEST_SKIP() << "no system client at " << system_client;
  fs::copy_file(system_client, folder_ + "libfbclient.so");
  TDriverLinkConfiguration link(folder_);
  ASSERT_TRUE(link.FBDriverLink().has_value());
  EXPECT_EQ(link.FBDriverLink()->VendorLib, folder_ + "libfbclient.so");
  EXPECT_EQ(db::ClientLibrary(), folder_ + "libfbclient.so");
}

TEST_F(DriverLinkTest, ABrokenClientBesideTheModuleFailsTheStartUp) {
  std::ofstream(folder_ + "libfbclient.so") << "not a library";
  try {
    TDriverLinkConfiguration link(folder_);
    FAIL() << "a broken client library was accepted";
  } catch (const db::DbError& error) {
    EXPECT_NE(std::string(error.what()).find(folder_ + "libfbclient.so"), std::string::npos);
  }
  EXPECT_EQ(db::ClientLibrary(), "");
}

}  // namespace
}  // namespace qxb
