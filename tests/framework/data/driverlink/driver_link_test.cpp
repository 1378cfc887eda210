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

// Each test runs in a process of its own (one ctest entry per test), so each starts with the
// linked client and no attachment.
class DriverLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qxb-driverlink-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

TEST_F(DriverLinkTest, NoClientBesideTheModuleKeepsTheSystemOne) {
  TDriverLinkConfiguration link(folder_);
  EXPECT_FALSE(link.FBDriverLink().has_value());
  EXPECT_EQ(db::ClientLibrary(), "");
}

TEST_F(DriverLinkTest, AClientBesideTheModuleServesTheProcess) {
  const fs::path system_client = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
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
