// TParserMultiFormData: takes the two things a document or photo upload carries out of its
// request: the JSON object describing it (the part named "json") and the uploaded file (the file
// field named "file").
//
// Usage, in an upload route:
//   TParserMultiFormData parser(request);
//   parser.DoParser();
//   if (!parser.HasJSON()) throw web::HttpException(400, ...);
//   if (!parser.HasFile()) throw web::HttpException(400, ...);
//   service.UploadDocumento(*parser.JSON(), parser.File()->data);
//
// Rules:
// - A body whose Content-Type has a boundary parameter, whatever its media type, is decoded by the
//   web layer (Request::DecodeMultipart). The JSON text is every part named exactly "json" (file
//   part or plain field, whatever its disposition type; "JSON" is another name), in body order,
//   each decoded as UTF-8 (an ill-formed sequence becomes U+FFFD) with its line breaks removed,
//   joined with nothing between them; a text of blanks gives no JSON, as does text that does not
//   parse, or a body without parts. Parts may come in any order; a last "json" part that no
//   delimiter closes runs to the end of the body.
// - The file is the last file part (one with a "filename") of the upload list whose field name
//   is exactly "file"; a plain field named "file" is not a file.
// - Without a boundary (a multipart/form-data one included): when the upload list is empty, the
//   whole body is the JSON text.
//
// One parser per request, on the request's thread; not thread-safe.
#ifndef QXB_API_PROVIDERS_PROVIDERS_PARSER_MULTI_FORM_DATA_H
#define QXB_API_PROVIDERS_PROVIDERS_PARSER_MULTI_FORM_DATA_H

#include <optional>

#include "framework/utils/JSON.Helpers.h"
#include "platform/web/http.h"

namespace qxb {

class TParserMultiFormData {
 public:
  // Keeps `ARequest` (not owned; it must outlive the parser and the file it yields). Parses
  // nothing yet.
  explicit TParserMultiFormData(web::Request& ARequest);
  TParserMultiFormData(const TParserMultiFormData&) = delete;
  TParserMultiFormData& operator=(const TParserMultiFormData&) = delete;

  // Takes the JSON, then the file. Throws web::MultipartError (status 400) for a malformed
  // multipart body, and EInvalidCast ("Invalid class typecast") when the JSON text is well-formed
  // JSON but not an object; the file is then not taken.
  void DoParser();

  bool HasJSON() const { return FJSON.has_value(); }
  bool HasFile() const { return FFile != nullptr; }

  // The parsed object, or nullopt. Owned by the parser.
  const std::optional<Json>& JSON() const { return FJSON; }
  void SetJSON(std::optional<Json> AJSON) { FJSON = std::move(AJSON); }
  // The uploaded file (field name, file name, content type and bytes), or nullptr. Points into
  // the request's upload list, and its bytes into the request's body: the request owns it.
  const web::FormPart* File() const { return FFile; }
  void SetFile(const web::FormPart* AFile) { FFile = AFile; }

 private:
  void ParseJSON();
  void ParseFile();

  web::Request& FRequest;
  std::optional<Json> FJSON;
  const web::FormPart* FFile = nullptr;
};

}  // namespace qxb

#endif
