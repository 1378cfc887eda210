/*
 * Checks Base64 against known texts in both directions, the optional line width, and which
 * malformed texts decoding refuses with std::runtime_error.
 */
#include "platform/rtl/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qxb::rtl {
namespace {

TEST(Base64, EncodesAndDecodesKnownTexts) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, BreaksLinesOnlyBetweenFullLines) {
  // With width 4, the eight characters of six bytes split into two lines joined by CRLF; width 8,
  // or text that fills one line, gets no break.
  EXPECT_EQ(base64_encode("foobar", 4), "Zm9v\r\nYmFy");
  EXPECT_EQ(base64_encode("foobar", 8), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("foo", 4), "Zm9v");
}

TEST(Base64, DecodingSkipsBlanksAndRefusesMalformedText) {
  // Line breaks, spaces and tabs are skipped, and missing padding is accepted.
  for (const char* text :
       {"Zm9v\r\nYmFy", " Zm9v\tYmFy\n", "Zm9vYmE", "Zm9vYmE=", "Zm9vYg", "Zm9vYg=="}) {
    EXPECT_EQ(base64_decode(text).substr(0, 3), "foo") << text;
  }
  EXPECT_EQ(base64_decode("Zm8"), "fo");
  // Refused: characters outside the alphabet, a single leftover character, padding first or in the
  // middle, data after padding, and more padding than needed.
  for (const char* bad :
       {"Zm9v!", "Zm9v*", "Z", "Zm9vY", "=Zm9", "Zm==Zg==", "Zg==Zg", "Zm9v=", "Zg===", "Zm8=="}) {
    EXPECT_THROW(base64_decode(bad), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace qxb::rtl
