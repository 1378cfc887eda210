// JPEG round trips and the stretched drawing with its cut edges.
#include <gtest/gtest.h>

#include "platform/image/image.h"

namespace qxb::image {
namespace {

// Rows 0..h/2-1 red, the rest blue.
Picture TwoBands(int width, int height) {
  Picture picture = Picture::Filled(width, height, 0, 0, 255);
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &picture.rgb[(size_t(y) * width + x) * 3];
      p[0] = 255, p[2] = 0;
    }
  }
  return picture;
}

bool Near(const std::uint8_t* pixel, int r, int g, int b) {
  return std::abs(pixel[0] - r) < 40 && std::abs(pixel[1] - g) < 40 && std::abs(pixel[2] - b) < 40;
}

TEST(Image, JpegRoundTripKeepsSizeAndColours) {
  const Picture decoded = DecodeJpeg(EncodeJpeg(TwoBands(33, 20)));
  EXPECT_EQ(decoded.width, 33);
  EXPECT_EQ(decoded.height, 20);
  EXPECT_TRUE(Near(decoded.Pixel(16, 2), 255, 0, 0));
  EXPECT_TRUE(Near(decoded.Pixel(16, 17), 0, 0, 255));
}

TEST(Image, NotAJpegRaisesTheDecodersMessage) {
  for (const std::string& bytes :
       {std::string("%PDF-1.4\n"), std::string(), std::string("\xFF\xD8")}) {
    try {
      DecodeJpeg(bytes);
      ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
    } catch (const ImageError& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
}

// A small file announcing a huge picture is refused before its pixels are allocated.
TEST(Image, APictureAnnouncingTooManyPixelsIsRefused) {
  std::string jpeg = EncodeJpeg(Picture::Filled(16, 16, 1, 2, 3));
  const size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Height and width follow the marker, its length and the sample precision: 20000 by 20000.
  for (size_t at : {sof + 5, sof + 7})
    jpeg[at] = char(20000 >> 8), jpeg[at + 1] = char(20000 & 255);
  try {
    DecodeJpeg(jpeg);
    FAIL() << "decoded";
  } catch (const ImageError& e) {
    EXPECT_STREQ(e.what(), "Picture too large: 20000x20000 pixels");
  }
}

TEST(Image, DrawStretchedCutsWhatFallsOutsideAndLeavesTheRestWhite) {
  // Drawn 10x12 from row -2: the red half (rows -2..3) loses its first two rows.
  const Picture canvas = DrawStretched(TwoBands(5, 6), 14, 10, 2, -2, 10, 12);
  ASSERT_EQ(canvas.width, 14);
  ASSERT_EQ(canvas.height, 10);
  EXPECT_TRUE(Near(canvas.Pixel(0, 5), 255, 255, 255));   // left of the drawing
  EXPECT_TRUE(Near(canvas.Pixel(13, 5), 255, 255, 255));  // right of it
  EXPECT_TRUE(Near(canvas.Pixel(6, 0), 255, 0, 0));
  EXPECT_TRUE(Near(canvas.Pixel(6, 1), 255, 0, 0));
  EXPECT_TRUE(Near(canvas.Pixel(6, 6), 0, 0, 255));
  EXPECT_TRUE(Near(canvas.Pixel(6, 9), 0, 0, 255));
}

}  // namespace
}  // namespace qxb::image
