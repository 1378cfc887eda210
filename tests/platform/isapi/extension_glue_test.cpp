#include "platform/isapi/extension_glue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace
}  // namespace qxb::isapi
