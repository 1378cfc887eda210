/*
 * Pulls the JSON description and the uploaded file out of an upload request. DoParser runs
 * ParseJSON, which has the web layer decode the body, before ParseFile, which picks the file from
 * the request's upload list.
 */
#include "api/providers/Providers.Parser.Multi.Form.Data.h"

#include <string>
#include <string_view>

#include "framework/utils/text_utils.h"
#include "platform/web/multipart.h"

namespace qxb {
namespace {

constexpr std::string_view kJsonField = "json";

// The part's lines joined with nothing between them: each LF goes, with the CR just before it.
void append_joined_lines(std::string_view data, std::string& text) {
  for (size_t i = 0; i < data.size(); ++i) {
    // Given "{\r\n\"a\":1\n}", both line breaks go and "{\"a\":1}" remains; a CR not followed by
    // LF is kept.
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    if (data[i] != '\n') text += data[i];
  }
}

}  // namespace

TParserMultiFormData::TParserMultiFormData(web::Request& ARequest) : FRequest(ARequest) {}

void TParserMultiFormData::DoParser() {
  ParseJSON();
  ParseFile();
}

void TParserMultiFormData::ParseJSON() {
  const bool multipart = !text::is_blank(web::MultipartBoundary(FRequest.Header("Content-Type")));
  FRequest.DecodeMultipart(kJsonField);
  if (!multipart) {
    // A body without a boundary is taken as JSON only when the request holds no uploads.
    if (FRequest.Uploads().empty()) FJSON = TJSONObjectHelper::Parse(FRequest.body);
    return;
  }
  std::string text;
  for (const web::FormPart& part : FRequest.form_parts) {
    if (part.field_name == kJsonField) append_joined_lines(text::valid_utf8(part.data), text);
  }
  if (!text::is_blank(text)) FJSON = TJSONObjectHelper::Parse(text);
}

void TParserMultiFormData::ParseFile() {
  // A file already set through SetFile is kept, and the upload list is not searched.
  if (FFile) return;
  for (const web::FormPart* upload : FRequest.Uploads()) {
    if (upload->field_name == "file") FFile = upload;
  }
}

}  // namespace qxb
