/*
 * Tests Request::DecodeMultipart, which splits a multipart body into FormPart entries in
 * request.form_parts. Cases cover well-formed bodies, a lenient mode for one named field, the file
 * list from Uploads, and a body of another content type left alone. They also cover malformed
 * bodies, each refused with a MultipartError of status 400 and a telling message, and a randomized
 * mutation run that may only decode or raise that error. Requests view their body strings, so each
 * string must outlive its request.
 */
#include "platform/web/multipart.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qxb::web {
namespace {

using namespace std::string_literals;

// The request views `body`, as it views the host's buffer: the caller keeps the bytes alive.
Request multipart_request(const std::string& content_type, std::string_view body) {
  Request request;
  request.method = "POST";
  request.headers.emplace_back("Content-Type", content_type);
  request.body = body;
  return request;
}

// The wanted members of one decoded part; expect_parts compares them part by part in body order.
struct Expected {
  std::string field_name, file_name, content_type, data;
  bool is_file;
};

void expect_parts(const std::vector<FormPart>& parts, const std::vector<Expected>& expected,
                  const std::string& label) {
  // On a count mismatch ASSERT returns from this helper alone, so the loop never indexes past
  // either vector, and the caller goes on with its next case.
  ASSERT_EQ(parts.size(), expected.size()) << label;
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].field_name, expected[i].field_name) << label << " part " << i;
    EXPECT_EQ(parts[i].file_name, expected[i].file_name) << label << " part " << i;
    EXPECT_EQ(parts[i].content_type, expected[i].content_type) << label << " part " << i;
    EXPECT_EQ(parts[i].data, expected[i].data) << label << " part " << i;
    EXPECT_EQ(parts[i].is_file, expected[i].is_file) << label << " part " << i;
  }
}

// Binary content holding what a line-based reader would trip on: line breaks, a NUL, text that
// starts like the delimiter, and a CRLF at its very end that is content, not delimiter.
const std::string kBinary = "\xff\xd8\r\n\0--B\r\n--Bx\r\n\n--Bonus\r\n"s;

// Parts without a form-data disposition or without a name are skipped, and a part with no
// Content-Type gets text/plain. A filename parameter, even an empty one, marks a part as a file.
// In a quoted filename only \" is unescaped, and filename* is ignored. A missing or blank
// boundary, or a body without the delimiter, yields no parts and no error.
TEST(Multipart, DecodesWellFormedBodies) {
  struct Case {
    std::string label, content_type, body;
    std::vector<Expected> parts;
  } cases[] = {
      {"quoted boundary with blanks and a colon, binary file",
       R"(multipart/form-data; boundary="a b:c")",
       "--a b:c\r\n"
       "Content-Disposition: form-data; name=\"json\"\r\n\r\n"
       "{\"a\":1}\r\n"
       "--a b:c\r\n"
       "Content-Disposition: form-data; name=\"file\"; filename=\"foto.jpg\"\r\n"
       "Content-Type: image/jpeg\r\n\r\n" +
           kBinary + "\r\n--a b:c--\r\n",
       {{"json", "", "text/plain", "{\"a\":1}", false},
        {"file", "foto.jpg", "image/jpeg", kBinary, true}}},
      {"preamble, epilogue, padding, unquoted and odd parameters, folding, skipped parts",
       "Multipart/Form-Data; charset=utf-8; boundary=B",
       "preamble\r\n"
       "--B \t\r\n"
       "content-disposition: FORM-DATA; name=plain\r\n\r\n"
       "v1\r\n"
       "--B\r\n"
       "Content-Disposition: form-data;\r\n"
       "  name=\"doc\"; filename=\"C:\\dir\\a\\\"b.pdf\"; filename*=UTF-8''x.pdf\r\n"
       "Content-Type: application/pdf\r\n\r\n"
       "%PDF\r\n"
       "--B\r\n"
       "Content-Disposition: form-data; filename=\"nameless.txt\"\r\n\r\n"
       "x\r\n"
       "--B\r\n"
       "Content-Disposition: attachment; name=\"other\"\r\n\r\n"
       "y\r\n"
       "--B\r\n"
       "Content-Type: text/plain\r\n\r\n"
       "no disposition\r\n"
       "--B--  \r\nepilogue\r\n--B\r\n",
       {{"plain", "", "text/plain", "v1", false},
        {"doc", "C:\\dir\\a\"b.pdf", "application/pdf", "%PDF", true}}},
      {"bare LF line breaks, empty file with empty file name",
       "multipart/form-data; boundary=xyz",
       "--xyz\n"
       "Content-Disposition: form-data; name=\"file\"; filename=\"\"\n"
       "Content-Type: application/octet-stream\n\n"
       "\n--xyz\n"
       "Content-Disposition: form-data; name=\"json\"\n\n"
       "{}\n--xyz--",
       {{"file", "", "application/octet-stream", "", true},
        {"json", "", "text/plain", "{}", false}}},
      {"no parts at all", "multipart/form-data; boundary=B", "--B--\r\n", {}},
      {"a body without the delimiter", "multipart/form-data; boundary=B", "just text", {}},
      {"an empty body", "multipart/form-data; boundary=B", "", {}},
      {"no boundary parameter",
       "multipart/form-data",
       "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--B--",
       {}},
      {"a blank boundary", "multipart/form-data; boundary=\"  \"", "--  \r\n", {}},
      {"another media type with a boundary",
       "multipart/mixed; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--B--",
       {{"a", "", "text/plain", "v", false}}},
      {"content starting with dashes",
       "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n--\r\n--B--",
       {{"a", "", "text/plain", "--", false}}},
  };
  // In the bare-LF case LF alone ends lines, and the line break before a delimiter belongs to that
  // delimiter, so the empty file keeps zero bytes.
  for (const auto& c : cases) {
    Request request = multipart_request(c.content_type, c.body);
    request.DecodeMultipart();
    expect_parts(request.form_parts, c.parts, c.label);
  }
}

// The tolerated field is read as older clients send it; every other part stays as strict.
TEST(Multipart, ToleratesTheNamedFieldOnly) {
  // The content holds a CRLF inside and ends with another, so which line break belongs to the
  // delimiter decides the expected data.
  const std::string json = "Content-Disposition: form-data; name=json\r\n\r\n{\"a\":\r\n1}\r\n";
  struct Case {
    std::string label, body;
    std::vector<Expected> parts;
  } cases[] = {
      {"last part without a delimiter after it",
       "--B\r\n" + json,
       {{"json", "", "text/plain", "{\"a\":\r\n1}\r\n", false}}},
      {"after a file",
       "--B\r\nContent-Disposition: form-data; name=file; filename=a\r\n\r\nx\r\n--B\r\n" + json,
       {{"file", "a", "text/plain", "x", true},
        {"json", "", "text/plain", "{\"a\":\r\n1}\r\n", false}}},
      {"last part ending on an open delimiter",
       "--B\r\n" + json + "--B",
       {{"json", "", "text/plain", "{\"a\":\r\n1}", false}}},
      {"last part ending on an open delimiter and a line break",
       "--B\r\n" + json + "--B\r\n",
       {{"json", "", "text/plain", "{\"a\":\r\n1}", false}}},
      {"after a file, ending on an open delimiter",
       "--B\r\nContent-Disposition: form-data; name=file; filename=a\r\n\r\nx\r\n--B\r\n" + json +
           "--B\n",
       {{"file", "a", "text/plain", "x", true},
        {"json", "", "text/plain", "{\"a\":\r\n1}", false}}},
      {"other disposition types",
       "--B\r\nContent-Disposition: attachment; name=json\r\n\r\n1\r\n"
       "--B\r\nContent-Disposition: inline; name=other\r\n\r\n2\r\n--B--",
       {{"json", "", "text/plain", "1", false}}},
  };
  // With the json field tolerated, a last json part may end with no delimiter and then keeps every
  // byte, final CRLF included. It may also end on an open delimiter, which then takes the CRLF
  // before it. A json part under an attachment disposition is also kept.
  for (const auto& c : cases) {
    Request request = multipart_request("multipart/form-data; boundary=B", c.body);
    request.DecodeMultipart("json");
    expect_parts(request.form_parts, c.parts, c.label);
  }
  // The tolerance stops at the json field: an unclosed part of any other name, before or after
  // json, still throws.
  const std::string unclosed[] = {
      "--B\r\nContent-Disposition: form-data; name=other\r\n\r\nv",
      "--B\r\n" + json.substr(0, json.size() - 2) + "\r\n--B\r\n" +
          "Content-Disposition: form-data; name=file; filename=a\r\n\r\nx",
  };
  for (const std::string& body : unclosed) {
    Request request = multipart_request("multipart/form-data; boundary=B", body);
    EXPECT_THROW(request.DecodeMultipart("json"), MultipartError) << body;
  }
  // Without the field named, the same three endings of the json part are refused.
  for (const char* end : {"", "--B", "--B\r\n"}) {
    const std::string strict_body = "--B\r\n" + json + end;
    Request strict = multipart_request("multipart/form-data; boundary=B", strict_body);
    EXPECT_THROW(strict.DecodeMultipart(), MultipartError) << end;
  }
}

TEST(Multipart, UploadListHoldsTheFilePartsInBodyOrder) {
  Request request = multipart_request(
      "multipart/form-data; boundary=B",
      "--B\r\nContent-Disposition: form-data; name=file; filename=a\r\n\r\n1\r\n"
      "--B\r\nContent-Disposition: form-data; name=json\r\n\r\n{}\r\n"
      "--B\r\nContent-Disposition: form-data; name=file; filename=b\r\n\r\n2\r\n--B--");
  request.DecodeMultipart();
  // The json part between the two file parts is left out, and the files keep their body order.
  const std::vector<const FormPart*> uploads = request.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]->file_name, "a");
  EXPECT_EQ(uploads[1]->data, "2");
}

TEST(Multipart, LeavesOtherContentTypesAlone) {
  // Nothing is decoded when the Content-Type is not multipart, even though the body starts like a
  // delimiter.
  Request request = multipart_request("application/json", "--B\r\nnot multipart");
  request.DecodeMultipart();
  EXPECT_TRUE(request.form_parts.empty());
}

// Builds count small parts named p and a closing delimiter; 10000 of them pass the limit of 1000
// parts.
std::string many_parts(size_t count) {
  std::string body;
  for (size_t i = 0; i < count; ++i)
    body += "--B\r\nContent-Disposition: form-data; name=p\r\n\r\nv\r\n";
  return body + "--B--\r\n";
}

// Each case must throw a MultipartError of status 400 whose message contains the given fragment,
// and decoding without a throw is a failure. The header limit of 16384 bytes per part is passed
// both by one 100 KB line and by 2000 lines of 11 bytes. A part's own Content-Length does not
// excuse a missing closing delimiter.
TEST(Multipart, RefusesMalformedBodiesWithA400) {
  const std::string disposition = "Content-Disposition: form-data; name=\"a\"\r\n";
  struct Case {
    std::string label, content_type, body, message;
  } cases[] = {
      {"unterminated quoted boundary", "multipart/form-data; boundary=\"B", "--B--",
       "Content-Type parameters are malformed"},
      {"boundary over 70 characters", "multipart/form-data; boundary=" + std::string(71, 'b'),
       "--" + std::string(71, 'b') + "--", "boundary must be 1 to 70"},
      {"boundary with a control character", "multipart/form-data; boundary=\"a\tb\"", "--a\tb--",
       "boundary must be"},
      {"boundary that never closes", "multipart/form-data; boundary=B",
       "--B\r\n" + disposition + "\r\nv\r\n--B\r\n", "ends inside its headers"},
      {"body ending on an open delimiter", "multipart/form-data; boundary=B",
       "--B\r\n" + disposition + "\r\nv\r\n--B", "without the closing boundary"},
      {"part truncated in its content", "multipart/form-data; boundary=B",
       "--B\r\n" + disposition + "\r\nhalf a fi", "part 1 is not closed"},
      {"part truncated in its headers", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-da", "part 1 ends inside its headers"},
      {"part larger than the body announced", "multipart/form-data; boundary=B",
       "--B\r\n" + disposition + "Content-Length: 1048576\r\n\r\n0123456789",
       "part 1 is not closed"},
      {"10,000 parts", "multipart/form-data; boundary=B", many_parts(10000),
       "more than 1000 parts"},
      {"100 KB header line", "multipart/form-data; boundary=B",
       "--B\r\nX-Long: " + std::string(100 * 1024, 'x') + "\r\n" + disposition + "\r\nv\r\n--B--",
       "headers of part 1 exceed 16384 bytes"},
      {"many short header lines", "multipart/form-data; boundary=B",
       "--B\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 2000; ++i) lines += "X-A: 1234\r\n";
             return lines;
           }() +
           disposition + "\r\nv\r\n--B--",
       "exceed 16384 bytes"},
      {"NUL byte in a field name", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"js\0on\"\r\n\r\nv\r\n--B--"s,
       "NUL byte in its headers"},
      {"NUL byte in a file name", "multipart/form-data; boundary=B",
       "--B\r\n" + disposition + "\r\nv\r\n--B\r\n" +
           "Content-Disposition: form-data; name=file; filename=\"a.pdf\0.jpg\"\r\n\r\nv\r\n--B--"s,
       "part 2 has a NUL byte"},
      {"header line without a colon", "multipart/form-data; boundary=B",
       "--B\r\n" + disposition + "garbage\r\n\r\nv\r\n--B--", "malformed header line"},
      {"continuation line first", "multipart/form-data; boundary=B",
       "--B\r\n  folded\r\n" + disposition + "\r\nv\r\n--B--", "malformed header line"},
      {"unterminated quote in a parameter", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--B--",
       "malformed Content-Disposition"},
  };
  for (const auto& c : cases) {
    Request request = multipart_request(c.content_type, c.body);
    try {
      request.DecodeMultipart();
      ADD_FAILURE() << c.label << ": decoded " << request.form_parts.size() << " parts";
    } catch (const MultipartError& error) {
      EXPECT_EQ(error.status(), 400) << c.label;
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.label << ": " << error.what();
    }
  }
}

// Mutated copies of well-formed bodies: each one decodes or is refused with a MultipartError;
// nothing else may escape, and a decode never answers bytes the body does not hold.
TEST(Multipart, SurvivesMutatedBodies) {
  // Two seeds: one with a json field and a binary file, the other with a preamble, padding after
  // the delimiter, a folded header, LF line ends and an epilogue.
  const std::string seeds[] = {
      "--B\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n{\"registro\":\"000123\"}\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
          kBinary + "\r\n--B--\r\n",
      "pre\r\n--B \r\nContent-Disposition: form-data;\r\n name=x\r\n\r\n\r\n--B\n"
      "content-disposition: form-data; name=\"y\"; filename=\"C:\\\\q\\\"\"\n\n1\n--B--\nepi",
  };
  const std::string fragments[] = {
      "\r\n",        "\n",
      "--",          "--B",
      "\r\n--B",     "\r\n--B--",
      "\r\n\r\n",    "\"",
      ";",           ":",
      "\0"s,         " ",
      "\\",          "name=",
      "filename=\"", "Content-Disposition: form-data; name=\"file\"; filename=z\r\n"};
  // A fixed seed makes every run apply the same mutations, so a failure repeats.
  std::mt19937 random(20261216);
  // below(n) draws uniformly from 0 to n-1, and for n of 0 returns 0 instead of asking for a range
  // whose upper end wraps around.
  auto below = [&](size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  size_t decoded = 0;
  size_t refused = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string body = seeds[below(std::size(seeds))];
    // One to four edits per round: overwrite a byte, insert a fragment, erase up to 15 bytes,
    // truncate, or copy up to 63 bytes of the body elsewhere.
    for (size_t edits = 1 + below(4); edits > 0; --edits) {
      const size_t at = below(body.size() + 1);
      switch (below(5)) {
        case 0:
          // at may equal the size, where there is no byte to overwrite.
          if (at < body.size()) body[at] = static_cast<char>(below(256));
          break;
        case 1:
          body.insert(at, fragments[below(std::size(fragments))]);
          break;
        case 2:
          body.erase(at, below(16));
          break;
        case 3:
          body.resize(at);
          break;
        default:
          body.insert(at, body.substr(below(body.size() + 1), below(64)));
          break;
      }
    }
    // Every 50th round gives the boundary parameter an unclosed quote, so the path for malformed
    // parameters is reached as well.
    const std::string boundary = round % 50 == 0 ? "\"B" : "B";
    Request request = multipart_request("multipart/form-data; boundary=" + boundary, body);
    try {
      request.DecodeMultipart();
      ++decoded;
      size_t bytes = 0;
      for (const FormPart& part : request.form_parts) bytes += part.data.size();
      // The parts' data together may not exceed the body's size, so no decode returns bytes the
      // body does not hold.
      EXPECT_LE(bytes, body.size()) << "round " << round;
      EXPECT_LE(request.form_parts.size(), kMaxMultipartParts);
    } catch (const MultipartError& error) {
      ++refused;
      EXPECT_EQ(error.status(), 400);
    }
  }
  // Both outcomes must occur, or the mutations no longer reach the decoder's paths.
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace qxb::web
