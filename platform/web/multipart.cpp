/*
 * Decodes multipart/form-data bodies into FormPart records. MultipartBoundary reads the boundary
 * parameter with parse_header_value, and DecodeMultipart checks the boundary before running a
 * Decoder over the body. The Decoder searches "\n--boundary" with a Boyer-Moore-Horspool searcher,
 * classifies each hit as a delimiter or as plain content, reads the header block after each
 * delimiter and cuts the content up to the next delimiter. Request::DecodeMultipart fills
 * form_parts once per request, and Uploads lists the file parts among them.
 */
#include "platform/web/multipart.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "platform/rtl/text.h"

namespace qxb::web {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) { return text::trim_view(text, kBlanks); }

using text::iequals;

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A header value split into its leading value and its parameters (names in lower case, values
// unquoted), e.g. `form-data; name="a"` or `multipart/form-data; boundary=x`.
struct HeaderValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;

  // The first parameter with that name wins; names were lowered when parsed, so callers pass
  // lower-case names.
  const std::string* Param(std::string_view name) const {
    for (const auto& [key, param] : params) {
      if (key == name) return &param;
    }
    return nullptr;
  }
};

// Parameters are token or quoted-string; a name without "=" is ignored. Answers nullopt for an
// unterminated quote or text left after a quoted value.
std::optional<HeaderValue> parse_header_value(std::string_view text) {
  HeaderValue result;
  // The leading value runs to the first ';', or over the whole text when there is none.
  size_t pos = text.find(';');
  result.value = std::string(trim(text.substr(0, pos)));
  while (pos != std::string_view::npos && pos < text.size()) {
    ++pos;  // the ';'
    const size_t end_of_name = text.find_first_of("=;", pos);
    const std::string name = text::lower(std::string(trim(text.substr(pos, end_of_name - pos))));
    // A name with no '=' is skipped: in "form-data; x; name=a" only name survives.
    if (end_of_name == std::string_view::npos || text[end_of_name] == ';') {
      pos = end_of_name;
      continue;
    }
    // After '=' the value starts at the first non-blank; when nothing follows, pos becomes npos,
    // the value stays empty and the loop ends.
    pos = text.find_first_not_of(kBlanks, end_of_name + 1);
    std::string value;
    if (pos != std::string_view::npos && text[pos] == '"') {
      for (++pos;; ++pos) {
        if (pos >= text.size()) return std::nullopt;
        const char c = text[pos];
        if (c == '"') break;
        // A backslash escapes only '"' or '\'; otherwise it is kept, so "C:\dir\f.txt" keeps both
        // backslashes.
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '"' || text[pos + 1] == '\\')) {
          ++pos;
        }
        value += text[pos];
      }
      pos = text.find_first_not_of(kBlanks, pos + 1);
      // After the closing quote only blanks may come before the next ';' or the end of the text.
      if (pos != std::string_view::npos && text[pos] != ';') return std::nullopt;
    } else if (pos != std::string_view::npos) {
      const size_t end = text.find(';', pos);
      value = std::string(trim(text.substr(pos, end - pos)));
      pos = end;
    }
    // An empty name, as in "; =x", is dropped.
    if (!name.empty()) result.params.emplace_back(name, std::move(value));
  }
  return result;
}

// Every character must be 0x20 to 0x7E, so tab is refused as a control character; a trailing space
// is refused too.
bool valid_boundary(std::string_view boundary) {
  return !boundary.empty() && boundary.size() <= kMaxBoundaryLength && boundary.back() != ' ' &&
         std::none_of(boundary.begin(), boundary.end(),
                      [](char c) { return is_control(c) || static_cast<unsigned char>(c) > 0x7e; });
}

// One pass over a body: finds the delimiters and reads the parts between them.
class Decoder {
 public:
  // searcher_ refers to needle_'s characters, so needle_ is declared, and thus built, before it.
  Decoder(std::string_view body, std::string_view boundary, std::string_view tolerant_field)
      : body_(body),
        tolerant_field_(tolerant_field),
        needle_("\n--" + std::string(boundary)),
        searcher_(needle_.begin(), needle_.end()) {}

  // Each loop turn reads one part; `number` counts every part, skipped ones included, for the
  // limit and the error texts.
  std::vector<FormPart> Run() {
    std::optional<Delimiter> delimiter = First();
    std::vector<FormPart> parts;
    if (!delimiter) return parts;
    for (size_t number = 1; !delimiter->close; ++number) {
      if (delimiter->unterminated) {
        throw MultipartError("the body ends without the closing boundary");
      }
      if (number > kMaxMultipartParts) {
        throw MultipartError("more than " + std::to_string(kMaxMultipartParts) + " parts");
      }
      size_t pos = delimiter->next;
      const std::vector<std::pair<std::string, std::string>> headers = ReadHeaders(pos, number);
      // The line break that ends an empty header block may double as the delimiter's.
      const size_t search_from = pos > 0 && body_[pos - 1] == '\n' ? pos - 1 : pos;
      // `floor` is pos, so a delimiter's start never falls before the content it closes.
      delimiter = Find(search_from, pos);
      if (!delimiter) {
        if (!Tolerated(headers)) {
          throw MultipartError("part " + std::to_string(number) +
                               " is not closed by the boundary (the body ends first)");
        }
        AddPart(headers, body_.substr(pos), number, parts);
        return parts;
      }
      AddPart(headers, body_.substr(pos, delimiter->begin - pos), number, parts);
      // Older clients end the tolerated part with a delimiter line that nothing follows.
      if (!delimiter->close && delimiter->next == body_.size() && Tolerated(headers)) return parts;
    }
    // Reached on the closing delimiter; the epilogue after it is never read.
    return parts;
  }

 private:
  struct Delimiter {
    size_t begin;               // where the content before it ends
    size_t next;                // just after its line
    bool close;                 // "--boundary--": the epilogue follows
    bool unterminated = false;  // the body ends on "--boundary" without a line break
  };

  // The body may open with "--boundary" at offset 0 with no line break before it; otherwise the
  // first "\n--boundary" is sought and the preamble before it is skipped.
  std::optional<Delimiter> First() const {
    const std::string_view dash_boundary = std::string_view(needle_).substr(1);
    if (body_.substr(0, dash_boundary.size()) == dash_boundary) {
      if (auto delimiter = Classify(0, dash_boundary.size())) return delimiter;
    }
    return Find(0, 0);
  }

  // The first delimiter whose "\n--boundary" starts at or after `from`; `floor` is the start of
  // the content before it, which the delimiter never reaches into.
  std::optional<Delimiter> Find(size_t from, size_t floor) const {
    // A hit that Classify rejects is content that merely starts like the boundary; the search
    // resumes one byte further on.
    auto it = body_.begin() + static_cast<std::ptrdiff_t>(from);
    while (true) {
      it = std::search(it, body_.end(), searcher_);
      if (it == body_.end()) return std::nullopt;
      const size_t lf = static_cast<size_t>(it - body_.begin());
      // A CR before the LF belongs to the delimiter, but only when it lies inside the content, at
      // or after `floor`.
      size_t begin = lf > floor && body_[lf - 1] == '\r' ? lf - 1 : lf;
      if (auto delimiter = Classify(std::max(begin, floor), lf + needle_.size())) {
        return delimiter;
      }
      ++it;
    }
  }

  // The delimiter whose "--boundary" ends at `after`, or nullopt when the line goes on with
  // other text (then it is content that merely starts like the boundary).
  std::optional<Delimiter> Classify(size_t begin, size_t after) const {
    if (body_.substr(after, 2) == "--") return Delimiter{begin, body_.size(), true};
    size_t pos = after;
    while (pos < body_.size() && (body_[pos] == ' ' || body_[pos] == '\t')) ++pos;
    // The body ends on the delimiter line itself: this is the unterminated case.
    if (pos == body_.size() || (body_[pos] == '\r' && pos + 1 == body_.size())) {
      return Delimiter{begin, body_.size(), false, true};
    }
    if (body_[pos] == '\n') return Delimiter{begin, pos + 1, false};
    // Reading pos + 1 stays in range because a CR that is the last byte already returned above.
    if (body_[pos] == '\r' && body_[pos + 1] == '\n') return Delimiter{begin, pos + 2, false};
    return std::nullopt;
  }

  // Reads the header block at `pos` and leaves `pos` at the part's content.
  std::vector<std::pair<std::string, std::string>> ReadHeaders(size_t& pos, size_t number) const {
    const std::string part = "part " + std::to_string(number);
    std::vector<std::pair<std::string, std::string>> headers;
    size_t used = 0;
    while (true) {
      // Look no further than the remaining budget plus a CRLF for the end of the line.
      const size_t window = std::min(body_.size() - pos, kMaxPartHeaderBytes - used + 2);
      const size_t lf = body_.substr(pos, window).find('\n');
      if (lf == std::string_view::npos) {
        if (pos + window == body_.size()) throw MultipartError(part + " ends inside its headers");
        throw MultipartError("the headers of " + part + " exceed " +
                             std::to_string(kMaxPartHeaderBytes) + " bytes");
      }
      std::string_view line = body_.substr(pos, lf);
      pos += lf + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The blank line ends the block without counting towards the limit, and pos is already past
      // it.
      if (line.empty()) return headers;
      used += lf + 1;
      if (used > kMaxPartHeaderBytes) {
        throw MultipartError("the headers of " + part + " exceed " +
                             std::to_string(kMaxPartHeaderBytes) + " bytes");
      }
      if (line.find('\0') != std::string_view::npos) {
        throw MultipartError(part + " has a NUL byte in its headers");
      }
      // A line starting with a blank continues the previous header and is joined with one space;
      // the block's first line cannot be one.
      if (line.front() == ' ' || line.front() == '\t') {
        if (headers.empty()) throw MultipartError(part + " has a malformed header line");
        headers.back().second += ' ';
        headers.back().second += trim(line);
        continue;
      }
      const size_t colon = line.find(':');
      const std::string_view name = line.substr(0, colon);
      if (colon == std::string_view::npos || name.empty() ||
          std::any_of(name.begin(), name.end(),
                      [](char c) { return c == ' ' || c == '\t' || is_control(c); })) {
        throw MultipartError(part + " has a malformed header line");
      }
      headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
    }
  }

  // Header names compare case-insensitively, and the first match wins.
  static const std::string* FindHeader(
      const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
      if (iequals(key, name)) return &value;
    }
    return nullptr;
  }

  // Whether the part of `headers` is named after the tolerated field, whatever its disposition.
  bool Tolerated(const std::vector<std::pair<std::string, std::string>>& headers) const {
    const std::string* disposition_text = FindHeader(headers, "Content-Disposition");
    // An empty tolerant field never matches, and a disposition that does not parse makes the part
    // untolerated here rather than an error.
    if (tolerant_field_.empty() || !disposition_text) return false;
    const std::optional<HeaderValue> disposition = parse_header_value(*disposition_text);
    const std::string* name = disposition ? disposition->Param("name") : nullptr;
    return name && *name == tolerant_field_;
  }

  // A part without Content-Disposition is skipped silently, and a malformed one throws; without a
  // name, or when not form-data and not tolerated, it is skipped.
  void AddPart(const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view content, size_t number, std::vector<FormPart>& parts) const {
    const std::string* disposition_text = FindHeader(headers, "Content-Disposition");
    if (!disposition_text) return;
    const std::optional<HeaderValue> disposition = parse_header_value(*disposition_text);
    if (!disposition) {
      throw MultipartError("part " + std::to_string(number) +
                           " has a malformed Content-Disposition");
    }
    const std::string* name = disposition->Param("name");
    if (!name || (text::lower(disposition->value) != "form-data" && !Tolerated(headers))) return;
    FormPart part;
    part.field_name = *name;
    // A filename parameter, even an empty one, makes the part a file.
    if (const std::string* file_name = disposition->Param("filename")) {
      part.file_name = *file_name;
      part.is_file = true;
    }
    const std::string* content_type = FindHeader(headers, "Content-Type");
    // A missing or empty Content-Type is taken as text/plain.
    part.content_type = content_type && !content_type->empty() ? *content_type : "text/plain";
    part.data = content;
    parts.push_back(std::move(part));
  }

  // Views only: the caller's body and field name must outlive the decoder.
  std::string_view body_;
  std::string_view tolerant_field_;
  std::string needle_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
};

}  // namespace

std::string MultipartBoundary(std::string_view content_type) {
  const std::optional<HeaderValue> value = parse_header_value(content_type);
  if (!value) throw MultipartError("the Content-Type parameters are malformed");
  const std::string* boundary = value->Param("boundary");
  return boundary ? *boundary : std::string();
}

std::vector<FormPart> DecodeMultipart(std::string_view body, std::string_view boundary,
                                      std::string_view tolerant_field) {
  // The boundary is checked first, before the needle is built from it.
  if (!valid_boundary(boundary)) {
    throw MultipartError("the boundary must be 1 to " + std::to_string(kMaxBoundaryLength) +
                         " printable ASCII characters, not ending in a blank");
  }
  return Decoder(body, boundary, tolerant_field).Run();
}

void Request::DecodeMultipart(std::string_view tolerant_field) {
  // Only a successful decode sets the flag; a missing boundary or a thrown MultipartError leaves
  // form_parts as it was, and a later call tries again.
  if (multipart_decoded_) return;
  const std::string boundary = MultipartBoundary(Header("Content-Type"));
  if (trim(boundary).empty()) return;
  form_parts = web::DecodeMultipart(body, boundary, tolerant_field);
  multipart_decoded_ = true;
}

// Pointers into form_parts, valid only while form_parts is left unchanged.
std::vector<const FormPart*> Request::Uploads() const {
  std::vector<const FormPart*> uploads;
  for (const FormPart& part : form_parts) {
    if (part.is_file) uploads.push_back(&part);
  }
  return uploads;
}

}  // namespace qxb::web
