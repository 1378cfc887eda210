#include "platform/web/access_log.h"
#include "platform/web/middlewares.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace qxb::web {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

class AccessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qxb-access-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ + "/logs";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_, folder_;
};

TEST_F(AccessLogTest, WritesOneLinePerRequestInTheDaysFile) {
  auto writer = std::make_shared<AccessLogWriter>(folder_, "qxb");
  App app;
  app.Use(HandleException());
  app.Use(AccessLogger(writer));
  app.Get("ok", [](Request&, Response& response) { response.SendBytes("12345"); });
  app.Get("fail", [](Request&, Response&) { throw HttpException(404, "x"); });

  constexpr int kThreads = 8, kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        Request request;
        request.method = "GET";
        request.path = i % 2 ? "/ok" : "/fail";
        request.remote_addr = "127.0.0.1";
        request.headers.emplace_back("User-Agent", "curl/8");
        Response response;
        app.Handle(request, response);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  writer->Flush();

  const std::string file = writer->FileNameFor(std::time(nullptr));
  EXPECT_EQ(fs::path(file).parent_path(), fs::path(folder_));
  EXPECT_EQ(fs::path(file).filename().string().rfind("access_qxb_", 0), 0u);
  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  int ok = 0, failed = 0;
  for (const auto& line : lines) {
    ASSERT_EQ(line.rfind("127.0.0.1 [", 0), 0u) << line;
    if (line.find("\"GET /ok HTTP/1.1\" 200 5") != std::string::npos) ++ok;
    if (line.find("curl/8 \"GET /fail HTTP/1.1\" 404") != std::string::npos) ++failed;
  }
  EXPECT_EQ(ok, kThreads * kPerThread / 2);
  EXPECT_EQ(failed, kThreads * kPerThread / 2);
}

// Without a token a client controls the path and the User-Agent: neither may start a line of its
// own, fake the quoted request, or fake an escape.
TEST_F(AccessLogTest, WhatTheClientSentStaysOneEscapedLine) {
  auto writer = std::make_shared<AccessLogWriter>(folder_, "qxb");
  App app;
  app.Use(AccessLogger(writer));
  Request request;
  request.method = "GET";
  request.path = "/api/qxb/x\n10.0.0.9 [01/01/2026 00:00:00] - \"GET /admin HTTP/1.1\" 200 1";
  request.remote_addr = "127.0.0.1";
  request.headers.emplace_back("User-Agent", std::string("evil\r\0\x1b[2J\\x0a\t", 15));
  Response response;
  app.Handle(request, response);
  writer->Flush();
  const auto lines = read_lines(writer->FileNameFor(std::time(nullptr)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find("] evil\\r\\x00\\x1b[2J\\\\x0a\\t \"GET /api/qxb/x\\n10.0.0.9 "
                    "[01/01/2026 00:00:00] - \\\"GET /admin HTTP/1.1\\\" 200 1 HTTP/1.1\" 404"),
      std::string::npos)
      << lines[0];
}

TEST(EscapeLogTextTest, EscapesControlsAndTheEscapeCharacterOnly) {
  EXPECT_EQ(EscapeLogText("plain ação \"quoted\" C:\\dir"), "plain ação \"quoted\" C:\\\\dir");
  EXPECT_EQ(EscapeLogText("\"quoted\"", true), "\\\"quoted\\\"");
  EXPECT_EQ(EscapeLogText(std::string("a\0b\x7f\x1f", 5)), "a\\x00b\\x7f\\x1f");
  EXPECT_EQ(EscapeLogText("line one\r\nline two"), "line one\\r\\nline two");
}

TEST_F(AccessLogTest, StopWritesWhatIsQueued) {
  {
    AccessLogWriter writer(folder_, "m");
    for (int i = 0; i < 100; ++i) writer.Append(std::time(nullptr), "line " + std::to_string(i));
    writer.Stop();
    writer.Append(std::time(nullptr), "dropped");
  }
  AccessLogWriter probe(folder_, "m");
  const auto lines = read_lines(probe.FileNameFor(std::time(nullptr)));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), "line 99");
}

}  // namespace
}  // namespace qxb::web
