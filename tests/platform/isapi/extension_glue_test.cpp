#include "platform/isapi/extension_glue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qxb::isapi {
namespace {

// What a host saw of one answer.
struct Seen {
  int status = 0;
  bool began = false;
  std::uint64_t announced = 0;
  std::vector<size_t> pieces;
  std::string body;
};

Seen& seen_of(ExtensionControlBlock* ecb) { return *static_cast<Seen*>(ecb->host_context); }

Seen serve(const web::App& app, const std::string& path, bool host_streams) {
  Seen seen;
  ExtensionControlBlock ecb{};
  ecb.size = sizeof ecb;
  ecb.host_context = &seen;
  ecb.method = {"GET", 3};
  ecb.path = {path.data(), path.size()};
  ecb.set_status = [](ExtensionControlBlock* self, int status) {
    seen_of(self).status = status;
    return 0;
  };
  ecb.add_header = [](ExtensionControlBlock*, QxbBytes, QxbBytes) { return 0; };
  ecb.write_body = [](ExtensionControlBlock* self, QxbBytes body) {
    seen_of(self).pieces.push_back(body.size);
    seen_of(self).body.append(body.data, body.size);
    return 0;
  };
  if (host_streams) {
    ecb.begin_body = [](ExtensionControlBlock* self, std::uint64_t length) {
      seen_of(self).began = true;
      seen_of(self).announced = length;
      return 0;
    };
  }
  EXPECT_EQ(ServeRequest(app, &ecb), static_cast<uint32_t>(QXB_STATUS_SUCCESS));
  return seen;
}

// A file answer never sits whole in the module: it goes to the host in pieces, announced first
// when the host can stream, gathered by the host otherwise.
TEST(ExtensionGlueTest, FileAnswersGoOutInPieces) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qxb-glue-" + std::to_string(getpid()) + ".log");
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += "line " + std::to_string(i) + "\n";
  std::ofstream(file, std::ios::binary) << content;
  web::App app;
  app.Get("file", [&](web::Request&, web::Response& response) { response.SendFile(file); });

  for (const bool streams : {true, false}) {
    SCOPED_TRACE(streams ? "host streams" : "host gathers");
    const Seen seen = serve(app, "/file", streams);
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.began, streams);
    if (streams) {
      EXPECT_EQ(seen.announced, content.size());
    }
    EXPECT_GT(seen.pieces.size(), 1u);
    for (const size_t piece : seen.pieces) EXPECT_LE(piece, 64u * 1024);
    EXPECT_EQ(seen.body, content);
  }
  std::filesystem::remove(file);
}

// The module reads the body where the host holds it, for the whole request: neither the request
// nor the multipart parts decoded from it copy an upload.
TEST(ExtensionGlueTest, TheBodyAndItsPartsAreViewsOfTheHostsBuffer) {
  const std::string file(1 << 20, 'x');
  const std::string host_buffer =
      "--B\r\nContent-Disposition: form-data; name=json\r\n\r\n{}\r\n"
      "--B\r\nContent-Disposition: form-data; name=file; filename=a.pdf\r\n\r\n" +
      file + "\r\n--B--\r\n";
  const std::string type = "multipart/form-data; boundary=B";
  const std::vector<QxbHeader> headers = {{{"Content-Type", 12}, {type.data(), type.size()}}};
  const auto in_host_buffer = [&](std::string_view bytes) {
    return bytes.data() >= host_buffer.data() &&
           bytes.data() + bytes.size() <= host_buffer.data() + host_buffer.size();
  };
  bool body_is_the_buffer = false;
  std::vector<bool> parts_in_buffer;
  web::App app;
  app.Post("upload", [&](web::Request& request, web::Response&) {
    body_is_the_buffer =
        request.body.data() == host_buffer.data() && request.body.size() == host_buffer.size();
    request.DecodeMultipart();
    for (const web::FormPart& part : request.form_parts) {
      parts_in_buffer.push_back(in_host_buffer(part.data));
    }
    ASSERT_EQ(request.form_parts.size(), 2u);
    EXPECT_EQ(request.form_parts[1].data, file);
  });

  Seen seen;
  ExtensionControlBlock ecb{};
  ecb.size = sizeof ecb;
  ecb.host_context = &seen;
  ecb.method = {"POST", 4};
  ecb.path = {"/upload", 7};
  ecb.headers = headers.data();
  ecb.header_count = headers.size();
  ecb.body = {host_buffer.data(), host_buffer.size()};
  ecb.set_status = [](ExtensionControlBlock* self, int status) {
    seen_of(self).status = status;
    return 0;
  };
  ecb.add_header = [](ExtensionControlBlock*, QxbBytes, QxbBytes) { return 0; };
  ecb.write_body = [](ExtensionControlBlock*, QxbBytes) { return 0; };
  ASSERT_EQ(ServeRequest(app, &ecb), static_cast<uint32_t>(QXB_STATUS_SUCCESS));
  EXPECT_EQ(seen.status, 200);
  EXPECT_TRUE(body_is_the_buffer);
  EXPECT_EQ(parts_in_buffer, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace qxb::isapi
