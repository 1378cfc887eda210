// PDF documents of one page carrying one JPEG picture, written in memory.
//
// Free functions on values; nothing is shared between calls, so any thread may call them.
#ifndef QXB_PLATFORM_PDF_PDF_H
#define QXB_PLATFORM_PDF_PDF_H

#include <stdexcept>
#include <string>
#include <string_view>

namespace qxb::pdf {

// A document the library refused to build; what() names the library's error code.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the picture goes on the page, in points (1/72 inch) from the page's bottom-left corner.
struct Placement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A one-page document of `page_width` by `page_height` points whose only content is the JPEG
// file `jpeg`, embedded as it is (no re-encoding), opaque and unrotated, drawn at `placement`.
// Answers the PDF file's bytes. Throws PdfError when the picture is not a JPEG the library
// embeds or the document cannot be written.
std::string OnePageWithJpeg(double page_width, double page_height, std::string_view jpeg,
                            const Placement& placement);

}  // namespace qxb::pdf

#endif  // QXB_PLATFORM_PDF_PDF_H
