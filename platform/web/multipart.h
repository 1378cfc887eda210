// multipart/form-data bodies (RFC 7578 over the framing of RFC 2046) decoded into their parts.
//
// The decoder makes one forward pass over the raw body bytes: it searches the delimiter itself
// (never line by line, so binary file contents are taken byte for byte), ignores the preamble and
// the epilogue, accepts transport padding after a delimiter and reads each part's header block.
// Delimiter and header lines may end in CRLF or in a bare LF; the line break before a delimiter
// belongs to the delimiter, not to the part. Parts are bounded in number and header size; a body
// that breaks the framing or a limit raises MultipartError (status 400) saying what is wrong.
//
// Header parameters are read as token or quoted-string (a backslash escapes only '"' and '\',
// so Windows paths in a file name survive); "filename*" is ignored, as RFC 7578 forbids senders to
// use it. Content-Transfer-Encoding and a part's Content-Length are ignored: the bytes between
// the delimiters are the part's content. A part whose disposition is not form-data or that has no
// name is skipped (it still counts towards the part limit). A body in which the delimiter never
// occurs holds no parts.
//
// Pure functions; thread-safe.
#ifndef QXB_PLATFORM_WEB_MULTIPART_H
#define QXB_PLATFORM_WEB_MULTIPART_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/http.h"

namespace qxb::web {

// Most parts one body may hold.
inline constexpr size_t kMaxMultipartParts = 1000;
// Most bytes of one part's header block (its lines and their line breaks, the blank line not
// counted); also bounds a single header line.
inline constexpr size_t kMaxPartHeaderBytes = 16 * 1024;
// Longest boundary RFC 2046 allows.
inline constexpr size_t kMaxBoundaryLength = 70;

// A malformed multipart body: status 400, the text says what is wrong.
class MultipartError : public HttpException {
 public:
  explicit MultipartError(const std::string& what)
      : HttpException(400, "Invalid multipart body: " + what) {}
};

// The "boundary" parameter of a Content-Type header value (quotes removed), or "" when it has
// none. Throws MultipartError when the header's parameters do not parse.
std::string MultipartBoundary(std::string_view content_type);

// The parts of `body`, framed by `boundary`, in body order. A part named `tolerant_field` (when
// not empty) is taken as older clients of an upload route send it: whatever its disposition type,
// and, when it is the last part, closed by a delimiter line that the body ends on ("--boundary",
// with or without a line break) or by none, its content running to that line or to the end of
// the body. Throws MultipartError for an invalid boundary (empty, longer than
// kMaxBoundaryLength, outside printable ASCII, ending in a blank), a delimiter that is never
// closed, a truncated part, too many parts, a header block over kMaxPartHeaderBytes, a malformed
// header line or Content-Disposition, or a NUL byte in a part's headers.
std::vector<FormPart> DecodeMultipart(std::string_view body, std::string_view boundary,
                                      std::string_view tolerant_field = {});

}  // namespace qxb::web

#endif
