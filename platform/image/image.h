// Pictures in memory: JPEG decode and encode, scaling, and drawing one picture stretched onto a
// canvas. Pixels are 8-bit RGB, rows top to bottom, no padding.
//
// Free functions on values; nothing is shared between calls, so any thread may call them.
#ifndef QXB_PLATFORM_IMAGE_IMAGE_H
#define QXB_PLATFORM_IMAGE_IMAGE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qxb::image {

// A bad picture or a failed conversion; what() is the library's own text.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

  // A picture of the given size filled with one colour.
  static Picture Filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  const std::uint8_t* Pixel(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Most pixels a decoded picture may have (8192 by 8192): a small file can announce any size, and
// its decoded pixels are held in memory.
inline constexpr std::int64_t kMaxPixels = 8192LL * 8192;

// Decodes a JPEG file (any colour space, converted to RGB). Throws ImageError with the decoder's
// message when `jpeg` is not a JPEG it can read, and before decoding anything when the picture
// announces more than kMaxPixels.
Picture DecodeJpeg(std::string_view jpeg);

// Encodes `picture` as a baseline JPEG of the given quality (1 to 100). Throws ImageError.
std::string EncodeJpeg(const Picture& picture, int quality = 90);

// `picture` scaled to `width` by `height` (both above 0). Throws ImageError.
Picture Resize(const Picture& picture, int width, int height);

// A white canvas of `width` by `height` with `picture` scaled to `draw_width` by `draw_height`
// and placed with its top-left corner at (`left`, `top`), which may lie outside the canvas: what
// falls outside is cut off. Throws ImageError.
Picture DrawStretched(const Picture& picture, int width, int height, int left, int top,
                      int draw_width, int draw_height);

}  // namespace qxb::image

#endif  // QXB_PLATFORM_IMAGE_IMAGE_H
