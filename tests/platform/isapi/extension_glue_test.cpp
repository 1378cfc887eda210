#include "platform/isapi/extension_glue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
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
  bool refuse_files = false;
  bool file_taken = false;
};

Seen& seen_of(ExtensionControlBlock* ecb) { return *static_cast<Seen*>(ecb->host_context); }

// What the host offers: files taken over, streamed pieces, or only a body to gather; a host built
// before send_file existed has a shorter control block, whatever lies past its end.
enum class Host { kTakesFiles, kRefusesTheFile, kBeforeSendFile, kStreams, kGathers };

Seen serve(const web::App& app, const std::string& path, Host host) {
  Seen seen;
  seen.refuse_files = host == Host::kRefusesTheFile;
  ExtensionControlBlock ecb{};
  ecb.size =
      host == Host::kBeforeSendFile ? offsetof(ExtensionControlBlock, send_file) : sizeof ecb;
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
  if (host != Host::kGathers) {
    ecb.begin_body = [](ExtensionControlBlock* self, std::uint64_t length) {
      seen_of(self).began = true;
      seen_of(self).announced = length;
      return 0;
    };
  }
  if (host == Host::kTakesFiles || host == Host::kRefusesTheFile || host == Host::kBeforeSendFile) {
    // Reads the range at once, as the host would later: the module may close its descriptor as
    // soon as the call returns.
    ecb.send_file = [](ExtensionControlBlock* self, int fd, std::uint64_t offset,
                       std::uint64_t length) {
      Seen& host_seen = seen_of(self);
      if (host_seen.refuse_files) return -1;
      host_seen.file_taken = true;
      host_seen.body.resize(length);
      return pread(fd, host_seen.body.data(), length, static_cast<off_t>(offset)) ==
                     static_cast<ssize_t>(length)
                 ? 0
                 : -1;
    };
  }
  EXPECT_EQ(ServeRequest(app, &ecb), static_cast<uint32_t>(QXB_STATUS_SUCCESS));
  return seen;
}

// A file answer never sits whole in the module: a host that takes files gets the open file;
// otherwise it goes out in pieces, announced first when the host can stream, gathered by the host
// otherwise.
TEST(ExtensionGlueTest, FileAnswersGoToTheHostAsAFileOrInPieces) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qxb-glue-" + std::to_string(getpid()) + ".log");
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += "line " + std::to_string(i) + "\n";
  std::ofstream(file, std::ios::binary) << content;
  web::App app;
  app.Get("file", [&](web::Request&, web::Response& response) { response.SendFile(file); });

  struct Case {
    const char* name;
    Host host;
    bool file_taken;
    bool began;
  };
  const Case cases[] = {
      {"host takes files", Host::kTakesFiles, true, false},
      {"host refuses this file", Host::kRefusesTheFile, false, true},
      {"host built before send_file", Host::kBeforeSendFile, false, true},
      {"host streams", Host::kStreams, false, true},
      {"host gathers", Host::kGathers, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = serve(app, "/file", c.host);
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.file_taken, c.file_taken);
    EXPECT_EQ(seen.began, c.began);
    if (c.began) {
      EXPECT_EQ(seen.announced, content.size());
    }
    if (c.file_taken) {
      EXPECT_TRUE(seen.pieces.empty());
    } else {
      EXPECT_GT(seen.pieces.size(), 1u);
    }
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
