// Drives the built module through its entry points, as the web server does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/isapi/extension.h"
#include "tests/support/loopback_peer.h"
#include "tools/siblings/siblings.h"

namespace {

using Json = nlohmann::ordered_json;

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
};

struct Call {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class Module {
 public:
  Module() {
    handle_ = dlopen(QXB_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    version_ = reinterpret_cast<GetExtensionVersionFn>(dlsym(handle_, "GetExtensionVersion"));
    proc_ = reinterpret_cast<HttpExtensionProcFn>(dlsym(handle_, "HttpExtensionProc"));
    terminate_ = reinterpret_cast<TerminateExtensionFn>(dlsym(handle_, "TerminateExtension"));
  }
  bool loaded() const { return handle_ && version_ && proc_ && terminate_; }

  int Start() {
    ExtensionVersion version{};
    return version_(&version);
  }

  Answer Serve(const Call& call) {
    Answer answer;
    const auto question = call.target.find('?');
    const std::string path = call.target.substr(0, question);
    const std::string query =
        question == std::string::npos ? std::string() : call.target.substr(question + 1);
    std::vector<QxbHeader> headers;
    for (const auto& [name, value] : call.headers) {
      headers.push_back({{name.data(), name.size()}, {value.data(), value.size()}});
    }
    ExtensionControlBlock ecb{};
    ecb.size = sizeof ecb;
    ecb.host_context = &answer;
    ecb.method = {call.method.data(), call.method.size()};
    ecb.path = {path.data(), path.size()};
    ecb.query_string = {query.data(), query.size()};
    ecb.protocol = {"HTTP/1.1", 8};
    ecb.remote_addr = {"127.0.0.1", 9};
    ecb.headers = headers.data();
    ecb.header_count = headers.size();
    ecb.body = {call.body.data(), call.body.size()};
    ecb.set_status = [](ExtensionControlBlock* self, int status) {
      static_cast<Answer*>(self->host_context)->status = status;
      return 0;
    };
    ecb.add_header = [](ExtensionControlBlock* self, QxbBytes name, QxbBytes value) {
      static_cast<Answer*>(self->host_context)
          ->headers.emplace_back(std::string(name.data, name.size), std::string(value.data, value.size));
      return 0;
    };
    ecb.write_body = [](ExtensionControlBlock* self, QxbBytes body) {
      static_cast<Answer*>(self->host_context)->body.append(body.data, body.size);
      return 0;
    };
    EXPECT_EQ(proc_(&ecb), QXB_STATUS_SUCCESS);
    return answer;
  }

  void Terminate() { terminate_(0); }

 private:
  void* handle_ = nullptr;
  GetExtensionVersionFn version_ = nullptr;
  HttpExtensionProcFn proc_ = nullptr;
  TerminateExtensionFn terminate_ = nullptr;
};

// The module reads its settings from files/setup.json under the parent of its folder and asks the
// authentication service, here the in-process stand-in, about every token. It is loaded and
// started once per process and terminated after the last test, as the web server does.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(started_) << "the module did not load or start"; }
  static inline bool started_ = false;
  static inline Module* module_ = nullptr;
  static inline qxb::siblings::SiblingServices* siblings_ = nullptr;
  static inline std::string token_;
  static inline std::string start_errors_;  // the module's standard error while it started
  friend class LoadedModule;
};

class LoadedModule : public ::testing::Environment {
 public:
  void SetUp() override {
    // A failure here would only skip the tests: ModuleTest::SetUp reports it on each of them.
    ModuleTest::siblings_ = new qxb::siblings::SiblingServices(qxb::siblings::Options{});
    ModuleTest::siblings_->Start();
    ModuleTest::token_ = qxb::siblings::MakeToken(Json{{"user", "tester"}, {"type", 1}});
    ModuleTest::siblings_->Admit(ModuleTest::token_);
    const auto files = std::filesystem::path(QXB_MODULE_PATH).parent_path().parent_path() / "files";
    std::filesystem::create_directories(files);
    // A server for the server-process records, whose password the process lacks.
    std::ofstream(files / "setup.json") << Json{
        {"urlBase", ModuleTest::siblings_->base_url()},
        {"servidorPzx", "127.0.0.1"}}.dump();
    unsetenv("QXB_DB_PASSWORD_PZX");

    ModuleTest::module_ = new Module();
    ::testing::internal::CaptureStderr();
    ModuleTest::started_ = ModuleTest::module_->loaded() && ModuleTest::module_->Start() == 1 &&
                           ModuleTest::module_->Start() == 1;
    ModuleTest::start_errors_ = ::testing::internal::GetCapturedStderr();
  }
  // As the web server does before unloading: the module then waits for its background work.
  void TearDown() override {
    if (ModuleTest::started_) ModuleTest::module_->Terminate();
  }
};

[[maybe_unused]] ::testing::Environment* const g_module =
    ::testing::AddGlobalTestEnvironment(new LoadedModule);

// It starts, since it opens no connection at start, and names the variable once, even when
// started twice; a target the settings name no server for is not named.
TEST_F(ModuleTest, NamesAPasswordVariableTheSettingsNeedOnStandardErrorAtStart) {
  const std::string line =
      "qxb: QXB_DB_PASSWORD_PZX is not set: the database that \"servidorPzx\" names cannot be "
      "opened until the web server is started with it\n";
  EXPECT_EQ(start_errors_, line);
}

TEST_F(ModuleTest, PingAnswersTheStatusOnEveryPathSpelling) {
  std::string started;
  for (const char* target : {"/api/qxb/ping", "/api/qxb/ping/", "//api//qxb//ping"}) {
    const Answer answer = module_->Serve({"GET", target, "", {}});
    ASSERT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
    const Json status = Json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "serverStatus", "serverVersion",
                                              "serverStarted", "companyName"}));
    EXPECT_EQ(status["server"], "qxb.so");
    EXPECT_EQ(status["serverStatus"], "online");
    EXPECT_EQ(status["serverVersion"], QXB_PROJECT_VERSION);  // the release of the build
    EXPECT_EQ(status["companyName"], "Quarvale S/C Software");
    if (started.empty()) started = status["serverStarted"];
    EXPECT_EQ(status["serverStarted"], started);
  }
}

TEST_F(ModuleTest, AnswersUnknownPathsMethodsAndBadBodies) {
  struct Case {
    Call call;
    int status;
    std::string body;
  } cases[] = {
      {{"GET", "/api/qxb/nada", "", {{"Authorization", "Bearer " + token_}}}, 404, "Not Found"},
      {{"PUT", "/api/qxb/ping", "", {}}, 405, "Method Not Allowed"},
      {{"POST", "/api/qxb/ping", "{\"a\":", {{"Content-Type", "application/json"}}}, 400,
       "Invalid JSON"},
  };
  for (const auto& c : cases) {
    const Answer answer = module_->Serve(c.call);
    EXPECT_EQ(answer.status, c.status) << c.call.method << " " << c.call.target;
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(ModuleTest, WritesOneAccessLogLinePerRequest) {
  // Other tests write to the same day's file: this one's lines carry an agent of their own.
  const std::string agent = "module-test-" + std::to_string(::getpid()) + "-" +
                            std::to_string(std::time(nullptr));
  module_->Serve({"GET", "/api/qxb/ping?x=1", "", {{"User-Agent", agent}}});
  module_->Serve({"GET", "/api/qxb/nada", "",
                  {{"User-Agent", agent}, {"Authorization", "Bearer " + token_}}});

  const std::filesystem::path folder =
      std::filesystem::path(QXB_MODULE_PATH).parent_path() / "logs";
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
  const auto file = folder / ("access_qxb_" + std::string(day) + ".log");
  const std::string ping_line = agent + " \"GET /api/qxb/ping HTTP/1.1\" 200";
  const std::string nada_line = agent + " \"GET /api/qxb/nada HTTP/1.1\" 404 9";
  // The logger writes from its own thread: give it a moment.
  std::string text;
  for (int attempt = 0; attempt < 250; ++attempt) {
    std::ifstream stream(file);
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (text.find(nada_line) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(text.find("127.0.0.1 ["), std::string::npos);
  EXPECT_NE(text.find(ping_line), std::string::npos);
  EXPECT_NE(text.find(nada_line), std::string::npos);
  EXPECT_LT(text.find(ping_line), text.find(nada_line)) << "lines in the order of the requests";

  // The log route lists it, to an admitted token only.
  EXPECT_EQ(module_->Serve({"GET", "/api/qxb/log", "", {}}).status, 401);
  const Answer listing =
      module_->Serve({"GET", "/api/qxb/log", "", {{"Authorization", "Bearer " + token_}}});
  ASSERT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("access_qxb_" + std::string(day) + ".log"), std::string::npos);
}

// The test logs in with the module's own database user wherever its caller says: an anonymous
// caller is refused like on any other route, before anything is dialled.
TEST_F(ModuleTest, TheConnectionTestNeedsAnAdmittedToken) {
  const qxb::testing::LoopbackPeer peer(qxb::testing::LoopbackPeer::Accepted::Dropped);
  const std::string body =
      Json{{"server", "127.0.0.1"}, {"port", peer.port()}, {"database", "/x.fdb"}}.dump();
  const std::vector<std::pair<std::string, std::string>> json = {
      {"Content-Type", "application/json"}};
  const Answer tokenless = module_->Serve({"GET", "/api/qxb/bancos", "", {}});
  const Answer anonymous = module_->Serve({"POST", "/api/qxb/test/connection", body, json});
  EXPECT_EQ(anonymous.status, tokenless.status);
  EXPECT_EQ(anonymous.body, tokenless.body);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer.accepted(), 0u);

  auto with_token = json;
  with_token.emplace_back("Authorization", "Bearer " + token_);
  const Answer admitted = module_->Serve({"POST", "/api/qxb/test/connection", body, with_token});
  EXPECT_EQ(admitted.status, 500) << admitted.body;
  for (int waited = 0; peer.accepted() == 0 && waited < 500; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(peer.accepted(), 1u);
}

}  // namespace
