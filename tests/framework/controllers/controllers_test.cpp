/*
 * Tests the generic controller helpers: path normalisation, the log route that lists and serves
 * log files under a module folder, the listing of an empty folder, and the ping route's status
 * object. The log fixture builds a temporary tree and registers the log controller on a web::App
 * behind the JSON body and exception middlewares. Each log test then drives the app with a GET
 * built in memory by Get, with no socket involved. TearDown removes the whole temporary root, so
 * every test starts from a fresh tree.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "framework/controllers/Generic.Controller.Log.h"
#include "framework/controllers/Generic.Controller.Ping.h"
#include "framework/controllers/Generic.Controller.Utils.h"
#include "platform/web/middlewares.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;

// Surrounding blanks are removed and at most one slash is cut from each end, so "//ping//" keeps
// its inner slashes as "/ping/" and an inner slash as in "tipo/ocorrencia" stays where it is.
TEST(NormalizePath, TrimsBlanksAndOneSlashEachSide) {
  const auto utils = TGenericControllerUtils::New();
  for (const char* path : {"ping", "/ping", "ping/", "/ping/", "  /ping/  "}) {
    EXPECT_EQ(utils->NormalizePath(path), "ping") << path;
  }
  EXPECT_EQ(utils->NormalizePath("//ping//"), "/ping/");
  EXPECT_EQ(utils->NormalizePath("tipo/ocorrencia"), "tipo/ocorrencia");
}

// A module folder with log files at several depths, names that must not be listed, and a file
// outside the folder.
class LogRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array, and
    // the root name is read back from it only after the call succeeds.
    char pattern[] = "/tmp/qxb-logroute-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The folder ends in a slash; the expected paths below append to it, which matches the
    // listing's path and name concatenated.
    folder_ = root_ + "/bin/";
    fs::create_directories(folder_ + "logs/old/2025");
    write(folder_ + "qxb.log", "top");
    write(folder_ + "logs/access_qxb_2026-12-15.log", "access line\n");
    write(folder_ + "logs/old/2025/deep.log", "deep");
    // A.LOG and notes.txt are absent from the expected listing, so only a lowercase ".log" ending
    // counts.
    write(folder_ + "logs/A.LOG", "upper");
    write(folder_ + "logs/notes.txt", "text");
    // This file lies outside the folder; the symlink below points back at the root, so any walk or
    // read that followed links would reach it through "logs/link".
    write(root_ + "/secret.log", "outside");
    fs::create_directory_symlink(root_, folder_ + "logs/link");

    app_.Use(web::JsonBodies());
    app_.Use(web::HandleException());
    // The route is registered as "/log/" while Get asks for "/log", so registration must accept
    // the trailing slash.
    TGenericLogController::New(folder_)->Registry(app_, "/log/");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Builds a GET for /log with the given raw query, parses it into parameters and passes it
  // straight to the app, returning the filled response.
  web::Response Get(const std::string& query) {
    web::Request request;
    request.method = "GET";
    request.path = "/log";
    request.query_string = query;
    // Parsing must come after query_string is set, otherwise the handler sees no "file" parameter.
    request.ParseQueryString();
    web::Response response;
    app_.Handle(request, response);
    return response;
  }

  std::string root_, folder_;
  web::App app_;
};

TEST_F(LogRouteTest, ListsLogFilesAtAnyDepth) {
  const web::Response response = Get("");
  ASSERT_EQ(response.status, 200);
  const auto listing = web::Json::parse(response.body);
  std::set<std::string> found;
  for (const auto& entry : listing) {
    // Each entry must begin with its "name" member, so the key order of an entry is part of the
    // answer.
    ASSERT_EQ(entry.begin().key(), "name");
    found.insert(entry["path"].get<std::string>() + entry["name"].get<std::string>());
  }
  EXPECT_EQ(found, (std::set<std::string>{folder_ + "qxb.log",
                                          folder_ + "logs/access_qxb_2026-12-15.log",
                                          folder_ + "logs/old/2025/deep.log"}));
}

TEST_F(LogRouteTest, AnswersOnlyListedFiles) {
  const web::Response listed = Get("file=" + folder_ + "logs/old/2025/deep.log");
  EXPECT_EQ(listed.status, 200);
  ASSERT_NE(listed.file, nullptr);
  // The buffer is larger than the file; it is cut to the count ReadAt returns, 4 for "deep", which
  // must match ContentLength.
  std::string bytes(16, '\0');
  bytes.resize(listed.file->ReadAt(0, bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, "deep");
  EXPECT_EQ(listed.ContentLength(), 4u);

  // Each refused value tries a different way out: a file outside the folder, a ".." step to a
  // listed file, an uppercase extension, a non-log file, a path through the symlink, a relative
  // name, a system file and an empty value.
  for (const std::string& value :
       {root_ + "/secret.log", folder_ + "logs/../qxb.log", folder_ + "logs/A.LOG",
        folder_ + "logs/notes.txt", folder_ + "logs/link/secret.log", std::string("qxb.log"),
        std::string("/etc/passwd"), std::string("")}) {
    const web::Response refused = Get("file=" + value);
    EXPECT_EQ(refused.status, 500) << value;
    EXPECT_TRUE(web::Json::parse(refused.body).contains("error")) << value;
  }
}

TEST(EmptyLogFolder, AnswersAnEmptyArray) {
  char pattern[] = "/tmp/qxb-emptylog-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // A folder with no log files answers an empty JSON array rather than null or an error.
  EXPECT_EQ(TGenericControllerUtils::New()->ListLogFiles(pattern), web::Json::array());
  fs::remove_all(pattern);
}

TEST(PingRoute, AnswersTheStatusWithTheSameStartTime) {
  web::App app;
  app.Use(web::JsonBodies());
  // The route is registered as "ping" without slashes while the request asks for "/ping/", relying
  // on the normalisation tested above.
  TGenericPingController::New()->Registry(app, "ping");
  std::string first;
  for (int i = 0; i < 2; ++i) {
    web::Request request;
    request.method = "GET";
    request.path = "/ping/";
    web::Response response;
    app.Handle(request, response);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "application/json; charset=UTF-8");
    const auto status = web::Json::parse(response.body);
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so the check covers the order of the members and not
    // only their set.
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "serverStatus", "serverVersion",
                                              "serverStarted", "companyName"}));
    EXPECT_EQ(status["serverStatus"], "online");
    EXPECT_EQ(status["server"], "framework_controllers_tests");
    EXPECT_EQ(status["serverVersion"], "0.0.0.0");
    // The start time seen on the first call must repeat on the second, so it is fixed once and not
    // taken per request.
    if (i == 0) first = status["serverStarted"];
    EXPECT_EQ(status["serverStarted"], first);
  }
  // Only the length of the format is checked: 19 characters, as in "dd/mm/yyyy hh:mm:ss".
  EXPECT_EQ(first.size(), std::string("dd/mm/yyyy hh:mm:ss").size());
}

}  // namespace
}  // namespace qxb
