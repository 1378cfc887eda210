/*
 * Prepares a decoded JPEG for one A4 page and writes the PDF. GerarByImage first takes a place at
 * the process-wide gate and decodes the picture. Layout and Redimensionar then bring a wide
 * picture to 700 pixels on a canvas of proportional height. The result is re-encoded as JPEG and
 * placed in points by CriarWatermark.
 */
#include "api/providers/Providers.Gerador.PDF.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace qxb {

namespace {

// The page is measured in pixels at 96 per inch; PDF measures in points at 72 per inch.
constexpr double kPointsPerPixel = 72.0 / 96.0;

// Under the default rounding mode, std::nearbyint sends halves to the even neighbour: 2.5 gives 2,
// 3.5 gives 4.
int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

int TGeradorPDF::CalcularAltura(int AWidth, int AHeight) {
  // The percentage is cut to a whole number first: a width of 3000 gives 23, so a height of 2000
  // becomes 2000 - 1540 = 460 rather than the exact 466.
  const double percent = std::trunc(70000.0 / AWidth);
  return AHeight - static_cast<int>(std::trunc(AHeight * ((100.0 - percent) / 100.0)));
}

TGeradorPDF::TLayout TGeradorPDF::Layout(int AWidth, int AHeight) {
  if (AWidth <= kMaxWidth) return {AWidth, AHeight, 0, 0, AWidth, AHeight};
  const int height = CalcularAltura(AWidth, AHeight);
  // Portrait and square pictures scale to the new height, landscape ones to the width.
  const double ratio = AHeight >= AWidth ? double(height) / AHeight : double(kMaxWidth) / AWidth;
  // For a 3000 by 2000 picture the canvas is 700 by 460, the ratio 700/3000 draws it 700 by 467,
  // and Top is (460 - 467) / 2 = -3, so the truncated height cuts the drawing. For 3000 by 4000
  // the canvas is 700 by 920, the ratio 0.23 draws it 690 by 920, and Left is 5.
  const int draw_width = RoundHalfEven(AWidth * ratio);
  const int draw_height = RoundHalfEven(AHeight * ratio);
  return {kMaxWidth,  height,     (kMaxWidth - draw_width) / 2, (height - draw_height) / 2,
          draw_width, draw_height};
}

image::Picture TGeradorPDF::Redimensionar(const image::Picture& APicture) {
  const TLayout layout = Layout(APicture.width, APicture.height);
  if (APicture.width <= kMaxWidth) return APicture;
  return image::DrawStretched(APicture, layout.Width, layout.Height, layout.Left, layout.Top,
                              layout.DrawWidth, layout.DrawHeight);
}

pdf::Placement TGeradorPDF::CriarWatermark(const image::Picture& APicture) {
  const double width = APicture.width * kPointsPerPixel;
  const double height = APicture.height * kPointsPerPixel;
  // Pixels become points at 0.75: a 700 by 560 picture is placed at 525 by 420 points, 35.16
  // points in from each side of the 595.32-point page width.
  return {(kPageWidth * kPointsPerPixel - width) / 2, (kPageHeight * kPointsPerPixel - height) / 2,
          width, height};
}

rtl::FairGate& TGeradorPDF::Conversions() {
  // hardware_concurrency may report 0 when it cannot tell, so the gate never gets fewer than one
  // place; the static is built once, on first use, even when threads race to it.
  static rtl::FairGate gate(std::max(1u, std::thread::hardware_concurrency()));
  return gate;
}

std::string TGeradorPDF::GerarByImage(std::string_view AStream) const {
  // The pass is taken before decoding and held until the PDF is written, so the decoded pixels and
  // the re-encoded JPEG are all counted against the gate.
  const rtl::FairGate::Pass pass = Conversions().Enter();
  const image::Picture prepared = Redimensionar(image::DecodeJpeg(AStream));
  return pdf::OnePageWithJpeg(kPageWidth * kPointsPerPixel, kPageHeight * kPointsPerPixel,
                              image::EncodeJpeg(prepared), CriarWatermark(prepared));
}

}  // namespace qxb
