/*
 * Exercises AccessLogWriter and the AccessLogger middleware inside a temporary folder that each
 * fixture test creates and removes. Requests sent through an App from many threads at once must
 * each leave one line in the current day's file, and text a client controls must stay escaped on
 * that single line. Direct Append calls then check four things: Flush and Stop write everything
 * queued, each line lands in the file of its own day, a deleted file or folder is made again, and
 * a writer with a short interval writes by itself.
 */
#include "platform/web/access_log.h"
#include "platform/web/middlewares.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace qxb::web {
namespace {

namespace fs = std::filesystem;

// A missing file fails the stream at once, so it reads as an empty vector; getline drops each line
// end.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

class AccessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so the pattern must
    // be a writable array; only root_ exists afterwards, and the logs subfolder is left for the
    // writer to create.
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

  // 8 threads of 50 requests share one App and one writer, so 400 lines are expected; odd i go to
  // /ok and even i to /fail, which makes 200 of each.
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

  // FileNameFor maps a time to its day's path, which must sit directly in folder_ and start with
  // access_ followed by the writer's name.
  const std::string file = writer->FileNameFor(std::time(nullptr));
  EXPECT_EQ(fs::path(file).parent_path(), fs::path(folder_));
  EXPECT_EQ(fs::path(file).filename().string().rfind("access_qxb_", 0), 0u);
  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  int ok = 0, failed = 0;
  for (const auto& line : lines) {
    // Each line opens with the remote address and a bracketed time; a /ok line ends its quoted
    // request with status 200 and the 5 bytes sent, and the user agent comes just before the
    // quoted request.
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
  // The explicit length 15 keeps the NUL and every byte after it in the header value.
  request.headers.emplace_back("User-Agent", std::string("evil\r\0\x1b[2J\\x0a\t", 15));
  Response response;
  app.Handle(request, response);
  writer->Flush();
  const auto lines = read_lines(writer->FileNameFor(std::time(nullptr)));
  ASSERT_EQ(lines.size(), 1u);
  // Expected forms: CR as \r, NUL as \x00, the escape byte as \x1b, a literal backslash doubled,
  // tab as \t, and inside the quoted request the newline as \n and quotes backslash-escaped; the
  // unmatched path is logged as 404.
  EXPECT_NE(
      lines[0].find("] evil\\r\\x00\\x1b[2J\\\\x0a\\t \"GET /api/qxb/x\\n10.0.0.9 "
                    "[01/01/2026 00:00:00] - \\\"GET /admin HTTP/1.1\\\" 200 1 HTTP/1.1\" 404"),
      std::string::npos)
      << lines[0];
}

TEST(EscapeLogTextTest, EscapesControlsAndTheEscapeCharacterOnly) {
  // By default a backslash is the only printable character escaped, so quotes and non-ASCII
  // letters pass through; passing true also escapes double quotes.
  EXPECT_EQ(EscapeLogText("plain ação \"quoted\" C:\\dir"), "plain ação \"quoted\" C:\\\\dir");
  EXPECT_EQ(EscapeLogText("\"quoted\"", true), "\\\"quoted\\\"");
  // Control bytes and 0x7f become \x with two lowercase hex digits, while CR and LF get the short
  // forms \r and \n.
  EXPECT_EQ(EscapeLogText(std::string("a\0b\x7f\x1f", 5)), "a\\x00b\\x7f\\x1f");
  EXPECT_EQ(EscapeLogText("line one\r\nline two"), "line one\\r\\nline two");
}

TEST_F(AccessLogTest, StopWritesWhatIsQueued) {
  {
    AccessLogWriter writer(folder_, "m");
    for (int i = 0; i < 100; ++i) writer.Append(std::time(nullptr), "line " + std::to_string(i));
    // Stop must write all 100 queued lines, and the Append after it is expected to be dropped;
    // probe serves only to find the file's path.
    writer.Stop();
    writer.Append(std::time(nullptr), "dropped");
  }
  AccessLogWriter probe(folder_, "m");
  const auto lines = read_lines(probe.FileNameFor(std::time(nullptr)));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), "line 99");
}

// Noon local time of a fixed day, so that no case depends on the real date.
std::time_t local_noon(int year, int month, int day) {
  // Zeroed fields leave minutes and seconds at 0, and tm_isdst of -1 lets mktime decide on
  // daylight saving, so the result is noon local time either way.
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = 12;
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

// The writer keeps the day's file open: a line of another day goes to that day's file, and a day
// seen before is appended to, not truncated.
TEST_F(AccessLogTest, EachLineGoesToTheFileOfItsDay) {
  const std::time_t first = local_noon(2026, 3, 9), second = local_noon(2026, 3, 10);
  AccessLogWriter writer(folder_, "qxb");
  writer.Append(first, "a1");
  writer.Append(first + 60, "a2");
  writer.Append(second, "b1");
  writer.Flush();
  // After the first Flush both files exist; a3 and a4 must follow a1 and a2 rather than replace
  // them, and b2 must follow b1, even with the two days interleaved.
  writer.Append(first + 120, "a3");
  writer.Append(second + 1, "b2");
  writer.Append(first + 180, "a4");
  writer.Flush();
  EXPECT_EQ(fs::path(writer.FileNameFor(first)).filename(), "access_qxb_2026-03-09.log");
  EXPECT_EQ(fs::path(writer.FileNameFor(second)).filename(), "access_qxb_2026-03-10.log");
  EXPECT_EQ(read_lines(writer.FileNameFor(first)),
            (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_EQ(read_lines(writer.FileNameFor(second)), (std::vector<std::string>{"b1", "b2"}));
}

// A clean-up may remove the day's file, or the whole folder, while the writer holds the file
// open: later lines must land in a file of that name again, not in the removed one.
TEST_F(AccessLogTest, ARemovedFileIsMadeAgain) {
  // Runs twice with a fresh writer, first deleting only the file and then the whole folder; the
  // folder is removed at the end of each round, so the second round starts empty.
  for (const bool whole_folder : {false, true}) {
    SCOPED_TRACE(whole_folder ? "folder removed" : "file removed");
    const std::time_t day = local_noon(2026, 3, 9);
    AccessLogWriter writer(folder_, "qxb");
    writer.Append(day, "before");
    writer.Flush();
    const std::string file = writer.FileNameFor(day);
    ASSERT_EQ(read_lines(file), std::vector<std::string>{"before"});
    if (whole_folder) {
      fs::remove_all(folder_);
    } else {
      fs::remove(file);
    }
    // The writer still holds the old file open here, yet the file at the same path must end up
    // holding only this line.
    writer.Append(day, "after");
    writer.Flush();
    EXPECT_EQ(read_lines(file), std::vector<std::string>{"after"});
    fs::remove_all(folder_);
  }
}

// Lines are gathered before they are written, but never held back from a Flush or a Stop, and
// without either they still reach the file by themselves.
TEST_F(AccessLogTest, GatheredLinesAreWrittenWhenAskedAndBySelf) {
  const std::time_t day = local_noon(2026, 3, 9);
  {
    // With an hour-long interval nothing reaches the file by itself during the test, so each line
    // that appears came from Flush or Stop.
    AccessLogWriter writer(folder_, "slow", std::chrono::hours(1));
    writer.Append(day, "flushed");
    writer.Flush();
    EXPECT_EQ(read_lines(writer.FileNameFor(day)), std::vector<std::string>{"flushed"});
    for (int i = 0; i < 50; ++i) writer.Append(day, "stopped " + std::to_string(i));
    writer.Stop();
    const auto lines = read_lines(writer.FileNameFor(day));
    // 51 lines: the flushed one plus the 50 written by Stop.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines.back(), "stopped 49");
  }
  // With a 10 ms interval and no Flush, the line must appear by itself; the loop polls every 5 ms
  // and gives up after 30 seconds, so a failure ends the test instead of hanging it.
  AccessLogWriter writer(folder_, "quick", std::chrono::milliseconds(10));
  writer.Append(day, "by itself");
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lines.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lines = read_lines(writer.FileNameFor(day));
  }
  EXPECT_EQ(lines, std::vector<std::string>{"by itself"});
}

}  // namespace
}  // namespace qxb::web
