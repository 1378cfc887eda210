/*
 * Builds a one-page PDF in memory with libharu and embeds one JPEG in it. The document handle is
 * owned by a unique_ptr with DocFree, so it is freed on every exit, thrown or not. Each library
 * step is checked on its return value; on failure, Fail turns the first code that OnError stored
 * into a PdfError naming the step. The finished file is saved into the library's memory stream and
 * copied out into a std::string.
 */
#include "platform/pdf/pdf.h"

#include <hpdf.h>

#include <memory>
#include <sstream>
#include <type_traits>

namespace qxb::pdf {

namespace {

// libharu reports errors through a callback and a failed return value; the callback only keeps
// the first code, so no exception ever crosses the C library.
struct ErrorState {
  HPDF_STATUS code = HPDF_OK;
  HPDF_STATUS detail = 0;
};

// Keeps only the first error, since later ones are often knock-on failures that would hide the
// cause. Throwing is left to Fail, which runs after the library call has returned.
void OnError(HPDF_STATUS code, HPDF_STATUS detail, void* user) {
  auto* state = static_cast<ErrorState*>(user);
  if (state->code == HPDF_OK) {
    state->code = code;
    state->detail = detail;
  }
}

struct DocFree {
  void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};

// The code is written in hexadecimal after "0x" and the detail in decimal; std::dec switches back
// so the detail is not also written in hex.
[[noreturn]] void Fail(const char* step, const ErrorState& state) {
  std::ostringstream text;
  text << "PDF: " << step << " failed (error 0x" << std::hex << state.code << ", detail "
       << std::dec << state.detail << ")";
  throw PdfError(text.str());
}

}  // namespace

std::string OnePageWithJpeg(double page_width, double page_height, std::string_view jpeg,
                            const Placement& placement) {
  ErrorState state;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree> doc(HPDF_New(OnError, &state));
  if (!doc) Fail("creating the document", state);
  HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
  HPDF_Page page = HPDF_AddPage(doc.get());
  if (!page || HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(page_width)) != HPDF_OK ||
      HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(page_height)) != HPDF_OK) {
    Fail("adding the page", state);
  }
  HPDF_Image picture =
      HPDF_LoadJpegImageFromMem(doc.get(), reinterpret_cast<const HPDF_BYTE*>(jpeg.data()),
                                static_cast<HPDF_UINT>(jpeg.size()));
  if (!picture) Fail("embedding the picture", state);
  if (HPDF_Page_DrawImage(page, picture, static_cast<HPDF_REAL>(placement.x),
                          static_cast<HPDF_REAL>(placement.y),
                          static_cast<HPDF_REAL>(placement.width),
                          static_cast<HPDF_REAL>(placement.height)) != HPDF_OK) {
    Fail("drawing the picture", state);
  }
  if (HPDF_SaveToStream(doc.get()) != HPDF_OK) Fail("writing the document", state);
  std::string bytes(HPDF_GetStreamSize(doc.get()), '\0');
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
  // ReadFromStream may answer HPDF_STREAM_EOF once it reaches the stream's end, which here means
  // every byte was read. `size` comes back as the count actually copied, so the resize trims the
  // string to it.
  const HPDF_STATUS read =
      HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
  if (read != HPDF_OK && read != HPDF_STREAM_EOF) Fail("reading the document", state);
  bytes.resize(size);
  return bytes;
}

}  // namespace qxb::pdf
