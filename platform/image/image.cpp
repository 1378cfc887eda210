/*
 * Converts between JPEG bytes and packed 8-bit RGB Picture values, scales pictures, and draws one
 * picture stretched onto a white canvas. Decoding and encoding each create their own TurboJPEG
 * handle, which is destroyed on return or throw, so calls share no state. DrawStretched combines
 * Filled, Resize and row copies into the canvas.
 */
#include "platform/image/image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "stb_image_resize.h"

namespace qxb::image {

namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle NewHandle(bool compress) {
  Handle handle(compress ? tjInitCompress() : tjInitDecompress());
  // With no handle to ask, passing nullptr makes TurboJPEG report its most recent error, that of
  // creating the handle.
  if (!handle) throw ImageError(tjGetErrorStr2(nullptr));
  return handle;
}

void Check(int width, int height) {
  // Rejecting zero and negative sizes first keeps the width * height * 3 buffer sizes meaningful.
  if (width <= 0 || height <= 0) throw ImageError("Invalid picture size");
}

}  // namespace

Picture Picture::Filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Check(width, height);
  Picture picture{width, height, std::vector<std::uint8_t>(size_t(width) * height * 3)};
  // A 2 by 1 picture has 6 bytes, filled r, g, b, r, g, b.
  for (size_t i = 0; i < picture.rgb.size(); i += 3) {
    picture.rgb[i] = r;
    picture.rgb[i + 1] = g;
    picture.rgb[i + 2] = b;
  }
  return picture;
}

Picture DecodeJpeg(std::string_view jpeg) {
  Handle handle = NewHandle(false);
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Only the header is read first, so the size limit is checked before the pixel buffer is
  // allocated.
  if (tjDecompressHeader3(handle.get(), data, jpeg.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    throw ImageError(tjGetErrorStr2(handle.get()));
  }
  Check(width, height);
  // The product is taken in 64 bits: 65535 by 65535, a size a JPEG header can announce, would
  // overflow int.
  if (std::int64_t(width) * height > kMaxPixels) {
    throw ImageError("Picture too large: " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels");
  }
  Picture picture{width, height, std::vector<std::uint8_t>(size_t(width) * height * 3)};
  // A warning (a truncated but readable file) still gives a picture; only errors refuse it.
  if (tjDecompress2(handle.get(), data, jpeg.size(), picture.rgb.data(), width, 0, height, TJPF_RGB,
                    TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    throw ImageError(tjGetErrorStr2(handle.get()));
  }
  return picture;
}

std::string EncodeJpeg(const Picture& picture, int quality) {
  Check(picture.width, picture.height);
  Handle handle = NewHandle(true);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), picture.rgb.data(), picture.width, 0, picture.height, TJPF_RGB,
                  &buffer, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
    tjFree(buffer);
    throw ImageError(tjGetErrorStr2(handle.get()));
  }
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  return jpeg;
}

Picture Resize(const Picture& picture, int width, int height) {
  Check(width, height);
  Picture scaled{width, height, std::vector<std::uint8_t>(size_t(width) * height * 3)};
  // Strides of 0 mean packed rows, and 3 is the number of channels.
  if (!stbir_resize_uint8(picture.rgb.data(), picture.width, picture.height, 0, scaled.rgb.data(),
                          width, height, 0, 3)) {
    throw ImageError("The picture could not be scaled");
  }
  return scaled;
}

Picture DrawStretched(const Picture& picture, int width, int height, int left, int top,
                      int draw_width, int draw_height) {
  Picture canvas = Picture::Filled(width, height, 255, 255, 255);
  const Picture drawn = Resize(picture, draw_width, draw_height);
  // Canvas 100 wide, left -10 and draw_width 40 give first_x 0 and last_x 30, copying 30 pixels
  // per row starting at column 10 of the scaled picture. When the picture lies entirely left or
  // right of the canvas, the white canvas is returned; entirely above or below, the row loop runs
  // zero times.
  const int first_x = std::max(0, left), last_x = std::min(width, left + draw_width);
  if (first_x >= last_x) return canvas;
  for (int y = std::max(0, top); y < std::min(height, top + draw_height); ++y) {
    std::memcpy(&canvas.rgb[(size_t(y) * width + first_x) * 3],
                drawn.Pixel(first_x - left, y - top), size_t(last_x - first_x) * 3);
  }
  return canvas;
}

}  // namespace qxb::image
