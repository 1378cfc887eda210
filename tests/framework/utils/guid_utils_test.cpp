/*
 * Checks that each new GUID is 32 upper-case hex characters with no dashes, marked as version 4
 * and unique over 100 draws, and that an authenticity code is 16 such characters that differ
 * between two calls.
 */
#include "framework/utils/Utils.GUIDUtils.h"

#include <gtest/gtest.h>

#include <set>

namespace qxb {
namespace {

bool upper_hex(const std::string& text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(GUIDUtilsTest, NewGuidsAreUpperHexVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = TGUIDUtils::GetNewGUID();
    ASSERT_EQ(guid.size(), 32u);
    EXPECT_TRUE(upper_hex(guid)) << guid;
    // With no dashes, index 12 is the version nibble and index 16 the variant nibble, which must
    // be 8, 9, A or B.
    EXPECT_EQ(guid[12], '4') << guid;
    EXPECT_NE(std::string("89AB").find(guid[16]), std::string::npos) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GUIDUtilsTest, AuthenticityCodeIsSixteenHexCharacters) {
  const std::string code = TGUIDUtils::GetAuthenticityCode();
  EXPECT_EQ(code.size(), 16u);
  EXPECT_TRUE(upper_hex(code)) << code;
  EXPECT_NE(code, TGUIDUtils::GetAuthenticityCode());
}

}  // namespace
}  // namespace qxb
