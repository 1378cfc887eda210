// TGeradorPDF: a JPEG picture (a phone photo of a paper, say) turned into a one-page A4 PDF,
// the picture brought to at most 700 pixels of width and centred on the page.
#ifndef QXB_API_PROVIDERS_PROVIDERS_GERADOR_PDF_H
#define QXB_API_PROVIDERS_PROVIDERS_GERADOR_PDF_H

#include <string>
#include <string_view>

#include "platform/image/image.h"
#include "platform/pdf/pdf.h"
#include "platform/rtl/fair_gate.h"

namespace qxb {

// One conversion per object; holds no state between calls, so it may be reused on one thread.
// Conversions of all threads share one gate: a picture's pixels take memory and processor time
// out of proportion to its file, so no more run at once than the machine has processors.
class TGeradorPDF {
 public:
  // The page: A4 portrait in pixels at 96 per inch (210 by 297 mm).
  static constexpr double kPageWidth = 793.76;
  static constexpr double kPageHeight = 1122.56;
  static constexpr int kMaxWidth = 700;

  // The prepared picture: a canvas of Width by Height pixels on which the picture is drawn
  // DrawWidth by DrawHeight with its corner at (Left, Top); a drawing larger than the canvas is
  // cut evenly at both sides.
  struct TLayout {
    int Width = 0;
    int Height = 0;
    int Left = 0;
    int Top = 0;
    int DrawWidth = 0;
    int DrawHeight = 0;
    bool operator==(const TLayout&) const = default;
  };

  // The layout of a picture of `AWidth` by `AHeight` pixels (both above 0).
  static TLayout Layout(int AWidth, int AHeight);

  // The PDF of the JPEG file `AStream`, made once the gate lets it in (waiting without a time
  // limit behind the conversions that came first). Throws image::ImageError with the decoder's
  // message when the file is not a JPEG, pdf::PdfError when the document cannot be written.
  std::string GerarByImage(std::string_view AStream) const;

  // The gate of every conversion in the process: one place per processor.
  static rtl::FairGate& Conversions();

 private:
  // The height that keeps the proportions at 700 pixels of width, by a whole percentage.
  static int CalcularAltura(int AWidth, int AHeight);
  static image::Picture Redimensionar(const image::Picture& APicture);
  // Where the prepared picture goes: centred on the page, at its own pixel size.
  static pdf::Placement CriarWatermark(const image::Picture& APicture);
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_GERADOR_PDF_H
