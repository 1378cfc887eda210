/*
 * Tests how TParserMultiFormData finds the "json" field and the "file" upload in a request body.
 * Each test builds a web::Request that views a body string, runs DoParser, and then reads
 * HasJSON/JSON and HasFile/File. The first tests call the parser directly. UploadRouteTest builds
 * a web::App with the module's middlewares and feeds it through isapi::ServeRequest with a
 * hand-filled control block whose callbacks gather the status and body. That shows the parts are
 * decoded only when a route builds a parser.
 */
#include "api/providers/Providers.Parser.Multi.Form.Data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/isapi/extension_glue.h"
#include "platform/web/middlewares.h"
#include "platform/web/multipart.h"

namespace qxb {
namespace {

using namespace std::string_literals;

// With boundary XyZ, each part opens with "--XyZ" and the body closes with "--XyZ--".
const std::string kMultipart = "multipart/form-data; boundary=XyZ";

// part("name=json", "{}") gives "--XyZ\r\nContent-Disposition: form-data;
// name=json\r\n\r\n{}\r\n"; the trailing CR LF is the one that precedes the next delimiter.
std::string part(const std::string& disposition, const std::string& data,
                 const std::string& type = {}) {
  std::string text = "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n";
  if (!type.empty()) text += "Content-Type: " + type + "\r\n";
  return text + "\r\n" + data + "\r\n";
}

// The closing delimiter; leaving it off makes the last part run to the end of the body.
const std::string kEnd = "--XyZ--\r\n";
// The s suffix keeps the embedded NUL, where conversion from a plain literal would stop at it. The
// bytes hold a CR LF, a NUL and "--XyZ-not", so the file only comes back equal if the parser
// splits on whole delimiters.
const std::string kJpeg = "\xff\xd8\xff\xe0\r\n\0\n--XyZ-not\xff\xd9"s;

// The request views `body`, as it views the host's buffer: the caller keeps the bytes alive.
web::Request request_of(const std::string& content_type, std::string_view body) {
  // body is only a view: in every test the string it views outlives the parse.
  web::Request request;
  request.method = "POST";
  request.headers.emplace_back("Content-Type", content_type);
  request.body = body;
  return request;
}

TEST(ParserMultiFormData, FindsTheJsonAndTheFile) {
  // An empty optional means the parser must report nothing of that kind.
  struct Case {
    std::string label, content_type, body;
    std::optional<Json> json;
    std::optional<std::string> file;
  } cases[] = {
      {"json over several lines, then the file", kMultipart,
       part("name=\"json\"", "{\"registro\":\r\n \"000123\",\n\"documentos\":[]}") +
           part("name=\"file\"; filename=\"a.jpg\"", kJpeg, "image/jpeg") + kEnd,
       Json{{"registro", "000123"}, {"documentos", Json::array()}}, kJpeg},
      {"file before json", kMultipart,
       part("name=\"file\"; filename=\"a.pdf\"", "%PDF-1.4") + part("name=json", "{\"a\":1}") +
           kEnd,
       Json{{"a", 1}}, "%PDF-1.4"},
      {"JSON in upper case is another part", kMultipart,
       part("name=\"JSON\"", "{\"a\":1}") + part("name=file; filename=a", "x") + kEnd, std::nullopt,
       "x"},
      {"two files: the last one wins", kMultipart,
       part("name=json", "{}") + part("name=file; filename=1", "first") +
           part("name=file; filename=2", "second") + kEnd,
       Json::object(), "second"},
      {"json of blanks", kMultipart,
       part("name=json", " \r\n\t ") + part("name=file; filename=a", "x") + kEnd, std::nullopt,
       "x"},
      {"two json parts join into text that is no object", kMultipart,
       part("name=json", "{\"a\":1}") + part("name=json", "{\"b\":2}") + kEnd, std::nullopt,
       std::nullopt},
      {"json that does not parse", kMultipart, part("name=json", "{\"a\":") + kEnd, std::nullopt,
       std::nullopt},
      {"json sent as a file part, file sent as a plain field", kMultipart,
       part("name=json; filename=req.json", "{\"a\":1}", "application/json") +
           part("name=file", "not an upload") + kEnd,
       Json{{"a", 1}}, std::nullopt},
      {"no json part", kMultipart, part("name=file; filename=a", "x") + kEnd, std::nullopt, "x"},
      {"JSON body without a boundary", "application/json", "{\"a\":[1,2]}", Json{{"a", {1, 2}}},
       std::nullopt},
      {"body without a boundary that is not JSON", "text/plain", "registro=1", std::nullopt,
       std::nullopt},
  };
  // Each case parses a fresh request, so no state carries over between cases.
  for (const auto& c : cases) {
    web::Request request = request_of(c.content_type, c.body);
    TParserMultiFormData parser(request);
    parser.DoParser();
    EXPECT_EQ(parser.HasJSON(), c.json.has_value()) << c.label;
    // JSON is dereferenced only when both sides have one; a mismatch in presence is already
    // reported just above.
    if (c.json && parser.HasJSON()) {
      EXPECT_EQ(*parser.JSON(), *c.json) << c.label;
    }
    // ASSERT because File() is dereferenced right after.
    ASSERT_EQ(parser.HasFile(), c.file.has_value()) << c.label;
    if (c.file) {
      EXPECT_EQ(parser.File()->data, *c.file) << c.label;
    }
  }
}

// Bodies as older clients send them: the json part is taken where the body still shows it, and
// everything else that is no JSON gives none (the route's 400), instead of a decoding error.
TEST(ParserMultiFormData, TakesTheJsonOfLooseBodies) {
  // The opening of a json part with nothing after its blank line, so cases append content that no
  // delimiter closes.
  const std::string json_head = "--XyZ\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n";
  const std::string file = part("name=\"file\"; filename=\"a.pdf\"", "%PDF");
  struct Case {
    std::string label, content_type, body;
    std::optional<Json> json;
    std::optional<std::string> file;
  } cases[] = {
      {"json part that no delimiter closes", kMultipart, json_head + "{\"a\":\r\n1}\r\n",
       Json{{"a", 1}}, std::nullopt},
      {"file, then a json part that no delimiter closes", kMultipart,
       file + json_head + "{\"a\":1}", Json{{"a", 1}}, "%PDF"},
      {"multipart/form-data without a boundary", "multipart/form-data",
       part("name=json", "{\"a\":1}") + file + kEnd, std::nullopt, std::nullopt},
      {"a boundary and an empty body", kMultipart, "", std::nullopt, std::nullopt},
      {"a boundary the body does not hold", kMultipart, "{\"a\":1}", std::nullopt, std::nullopt},
      {"another multipart media type", "multipart/mixed; boundary=XyZ",
       part("name=json", "{\"a\":1}") + file + kEnd, Json{{"a", 1}}, "%PDF"},
      {"json part of another disposition type", kMultipart,
       "--XyZ\r\nContent-Disposition: attachment; name=json\r\n\r\n{\"a\":1}\r\n" + file + kEnd,
       Json{{"a", 1}}, "%PDF"},
      {"json part that is not UTF-8", kMultipart,
       part("name=json", "{\"nome\":\"Jo\xE3o \xE2\x82\"}") + file + kEnd,
       Json{{"nome", "Jo\uFFFDo \uFFFD"}}, "%PDF"},
  };
  for (const auto& c : cases) {
    web::Request request = request_of(c.content_type, c.body);
    TParserMultiFormData parser(request);
    // These bodies must not throw: an exception is recorded as a failure and the loop moves on to
    // the next case.
    try {
      parser.DoParser();
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.label << ": " << error.what();
      continue;
    }
    // Comparing the optionals checks presence and value in one expectation.
    EXPECT_EQ(parser.JSON(), c.json) << c.label;
    EXPECT_EQ(parser.HasFile(), c.file.has_value()) << c.label;
    if (c.file && parser.HasFile()) {
      EXPECT_EQ(parser.File()->data, *c.file) << c.label;
    }
  }
}

// Without a multipart body, the body is the JSON only while nothing else filled the upload list.
TEST(ParserMultiFormData, BodyIsNoJsonWhenTheUploadListHoldsFiles) {
  web::Request request = request_of("application/json", "{\"a\":1}");
  // An entry already in the upload list, as if something else had filled it.
  request.form_parts.push_back({"file", "a.pdf", "application/pdf", "%PDF", true});
  TParserMultiFormData parser(request);
  parser.DoParser();
  // The body is not taken as JSON, even with a JSON content type, because the list holds a file.
  EXPECT_FALSE(parser.HasJSON());
  ASSERT_TRUE(parser.HasFile());
  EXPECT_EQ(parser.File()->file_name, "a.pdf");
}

TEST(ParserMultiFormData, RaisesForJsonOfAnotherKindAndForMalformedBodies) {
  const std::string array_body =
      part("name=json", "[1]") + part("name=file; filename=a", "x") + kEnd;
  web::Request array = request_of(kMultipart, array_body);
  TParserMultiFormData array_parser(array);
  // A json part holding an array, not an object, raises EInvalidCast, and no file is reported
  // after the throw.
  EXPECT_THROW(array_parser.DoParser(), EInvalidCast);
  EXPECT_FALSE(array_parser.HasFile());

  // Only the json part may run to the end of the body.
  const std::string open_body = part("name=json", "{}") + part("name=file", "x");
  web::Request open = request_of(kMultipart, open_body);
  TParserMultiFormData open_parser(open);
  // The file part has no delimiter after it, so the parse raises MultipartError.
  EXPECT_THROW(open_parser.DoParser(), web::MultipartError);
}

// A route that takes an upload, behind the middlewares the module runs first, fed through the
// extension entry point's request path with a real multipart body.
class UploadRouteTest : public ::testing::Test {
 protected:
  // The prefix makes the routes answer at /api/qxb/uploads and /api/qxb/echo. HandleException
  // turns a thrown HttpException, or a MultipartError, into its status with a body of {"error":
  // message}.
  void SetUp() override {
    app_.router().SetPrefix("/api/qxb");
    app_.Use(web::JsonBodies("UTF-8"));
    app_.Use(web::HandleException());
    app_.Post("uploads", [](web::Request& request, web::Response& response) {
      TParserMultiFormData parser(request);
      parser.DoParser();
      if (!parser.HasJSON()) throw web::HttpException(400, "no json");
      if (!parser.HasFile()) throw web::HttpException(400, "no file");
      response.Send(Json{{"json", *parser.JSON()},
                         {"file_name", parser.File()->file_name},
                         {"content_type", parser.File()->content_type},
                         {"intact", parser.File()->data == kJpeg}});
    });
    // Reports the body size and the upload list's length without building a parser.
    app_.Post("echo", [](web::Request& request, web::Response& response) {
      response.Send(
          Json{{"body_bytes", request.body.size()}, {"parts", request.form_parts.size()}});
    });
  }

  struct Answer {
    int status = 0;
    std::string body;
  };

  // The header name's length, 12, is the length of "Content-Type"; all byte spans point into
  // strings that outlive the call.
  Answer Post(const std::string& path, const std::string& content_type, const std::string& body) {
    const std::vector<QxbHeader> headers = {
        {{"Content-Type", 12}, {content_type.data(), content_type.size()}}};
    Answer answer;
    ExtensionControlBlock ecb{};
    ecb.size = sizeof ecb;
    // The callbacks are captureless lambdas, so host_context carries the Answer pointer and each
    // callback casts it back.
    ecb.host_context = &answer;
    ecb.method = {"POST", 4};
    ecb.path = {path.data(), path.size()};
    ecb.headers = headers.data();
    ecb.header_count = headers.size();
    ecb.body = {body.data(), body.size()};
    ecb.set_status = [](ExtensionControlBlock* self, int status) {
      static_cast<Answer*>(self->host_context)->status = status;
      return 0;
    };
    // Response headers are ignored; only the status and body are checked.
    ecb.add_header = [](ExtensionControlBlock*, QxbBytes, QxbBytes) { return 0; };
    ecb.write_body = [](ExtensionControlBlock* self, QxbBytes bytes) {
      static_cast<Answer*>(self->host_context)->body.append(bytes.data, bytes.size);
      return 0;
    };
    // ServeRequest reports success even for a 400 answer; the HTTP status arrives through
    // set_status.
    EXPECT_EQ(isapi::ServeRequest(app_, &ecb), QXB_STATUS_SUCCESS);
    return answer;
  }

  web::App app_;
};

TEST_F(UploadRouteTest, DecodesUploadsOnlyWhereTheRouteAsks) {
  // Text before the first delimiter must be skipped, and the json part carries its own content
  // type.
  const std::string body = "preamble\r\n" +
                           part("name=\"json\"", "{\"registro\":\"000123\"}", "application/json") +
                           part("name=\"file\"; filename=\"foto.jpg\"", kJpeg, "image/jpeg") + kEnd;
  // The third case has no boundary, so neither part is found and the route's first check answers
  // "no json". The fourth case drops the closing delimiter and the CR LF before it, leaving part 2
  // open. The echo bodies are 13 bytes ("--XyZ\r\nbroken" is 2+3+2+6) and 7 bytes.
  struct Case {
    std::string path, content_type, body;
    int status;
    std::string answer;
  } cases[] = {
      {"/api/qxb/uploads", kMultipart, body, 200,
       R"({"json":{"registro":"000123"},"file_name":"foto.jpg","content_type":"image/jpeg","intact":true})"},
      {"/api/qxb/uploads", kMultipart, part("name=json", "{}") + kEnd, 400,
       R"({"error":"no file"})"},
      {"/api/qxb/uploads", "multipart/form-data", body, 400, R"({"error":"no json"})"},
      {"/api/qxb/uploads", kMultipart, body.substr(0, body.size() - kEnd.size() - 2), 400,
       R"-({"error":"Invalid multipart body: part 2 is not closed by the boundary (the body ends first)"})-"},
      // A route that does not ask for the parts never pays for them, malformed or not.
      {"/api/qxb/echo", kMultipart, "--XyZ\r\nbroken", 200, R"({"body_bytes":13,"parts":0})"},
      {"/api/qxb/echo", "application/json", "{\"a\":1}", 200, R"({"body_bytes":7,"parts":0})"},
  };
  for (const auto& c : cases) {
    const Answer answer = Post(c.path, c.content_type, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.content_type;
    EXPECT_EQ(answer.body, c.answer) << c.path << " " << c.content_type;
  }
}

// The file the parser yields is the upload where the host holds it, not a copy.
TEST_F(UploadRouteTest, TheFileIsAViewOfTheHostsBuffer) {
  // One MiB of 0xff bytes, large enough that an accidental copy would be a real buffer elsewhere.
  const std::string file(1 << 20, '\xff');
  const std::string body = part("name=json", "{}") +
                           part("name=\"file\"; filename=\"foto.jpg\"", file, "image/jpeg") + kEnd;
  bool in_body = false;
  // Registered after SetUp; the lambda writes into in_body by reference, and the assertion inside
  // it only ends the handler.
  app_.Post("where", [&](web::Request& request, web::Response& response) {
    TParserMultiFormData parser(request);
    parser.DoParser();
    ASSERT_TRUE(parser.HasFile());
    const std::string_view data = parser.File()->data;
    // The view must lie inside body's own buffer, so neither ServeRequest nor the parser copied
    // the upload.
    in_body = data == file && data.data() >= body.data() &&
              data.data() + data.size() <= body.data() + body.size();
    response.Status(204);
  });
  // The 204 shows the handler ran to its end, past the HasFile assertion.
  EXPECT_EQ(Post("/api/qxb/where", kMultipart, body).status, 204);
  EXPECT_TRUE(in_body);
}

}  // namespace
}  // namespace qxb
