/*
 * Exercises the authentication and notification services through a ScratchServices fixture: token
 * admission, the record of calls, the cookie-gated mail store, forced and stalled behaviours and
 * unknown routes. It also runs the built program as a child process. Tokens from MakeToken are
 * checked by decoding their middle part with a local base64url decoder. The program test reads the
 * child's standard output through a pipe up to its listening line, talks HTTP to the address
 * printed there, and stops the child with SIGTERM.
 */
#include "tools/siblings/siblings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/http/client.h"

namespace qxb::siblings {
namespace {

namespace fs = std::filesystem;

// Reverses the unpadded base64url encoding. Each character adds six bits, and a byte comes out
// whenever eight have gathered. Leftover bits at the end are dropped, so three characters (18
// bits) give two bytes and two bits are discarded.
std::string base64url_decode(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    buffer = (buffer << 6) | static_cast<uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// Decodes the JSON between the token's first and second dots.
Json payload_of(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  return Json::parse(base64url_decode(token.substr(first + 1, second - first - 1)));
}

class SiblingsTest : public ::testing::Test {
 protected:
  http::Request At(const std::string& path) const {
    http::Request request;
    request.BaseURL(services_->base_url()).Resource(path);
    return request;
  }

  http::Response Authorize(const std::string& authorization) const {
    http::Request request = At("api/auth/authorize");
    if (!authorization.empty()) request.AddHeader("Authorization", authorization);
    return request.Get();
  }

  ScratchServices services_{"qxb-siblings"};
};

TEST_F(SiblingsTest, AuthorizeAdmitsOnlyKnownBearerTokens) {
  services_->Admit("in-memory");
  // Written after the services started, which works because the file is read on every authorize
  // call. Its CRLF ending must be trimmed for from-file to match.
  std::ofstream(services_.dir() / "tokens.txt") << "from-file\r\n";
  struct Case {
    std::string authorization;
    int status;
  };
  // The scheme matches in any case, only Bearer is accepted, and an empty token after the scheme
  // is refused.
  const std::vector<Case> cases = {
      {"Bearer in-memory", 204}, {"Bearer from-file", 204}, {"bearer from-file", 204},
      {"Bearer unknown", 401},   {"Basic from-file", 401},  {"", 401},
      {"Bearer ", 401},
  };
  for (const auto& c : cases) {
    const http::Response answer = Authorize(c.authorization);
    EXPECT_EQ(answer.status, c.status) << c.authorization;
    if (c.status == 401) {
      EXPECT_EQ(answer.ContentType(), "application/json");
      EXPECT_TRUE(Json::parse(answer.body).contains("error")) << c.authorization;
    }
  }
  // The file is read on every call, so a token added later is admitted at once.
  std::ofstream(services_.dir() / "tokens.txt", std::ios::app) << "later\n";
  EXPECT_EQ(Authorize("Bearer later").status, 204);
}

TEST_F(SiblingsTest, RecordsWhatEachAuthorizeAndAnonymousCallAsked) {
  http::Request authorize = At("api/auth/authorize");
  authorize.AddParam("validar-chave", "N").AddParam("id-system", "6");
  authorize.AddHeader("origin", "api/qxb/bancos").AddHeader("method", "GET");
  authorize.AddHeader("Authorization", "Bearer a.b.c");
  authorize.Get();
  At("api/auth/anonymous").Get();
  At("api/auth/anonymous").AddParam("unsecure", "S").Get();

  // One record per call, in call order. The token is the Authorization value without its scheme,
  // and an absent query member is recorded as null rather than as an empty string.
  const std::vector<Json> expected = {
      {{"resource", "authorize"},
       {"validar-chave", "N"},
       {"id-system", "6"},
       {"origin", "api/qxb/bancos"},
       {"method", "GET"},
       {"authorization", "Bearer a.b.c"},
       {"token", "a.b.c"}},
      {{"resource", "anonymous"}, {"unsecure", nullptr}},
      {{"resource", "anonymous"}, {"unsecure", "S"}},
  };
  EXPECT_EQ(services_.Calls(), expected);
}

TEST_F(SiblingsTest, EmailsNeedTheAnonymousCookieAndAreStored) {
  http::Request without = At("api/notification/emails");
  without.AddBody(R"({"subject_eml":"none"})");
  // No anonymous cookie has been issued yet, so the post is refused before its body is looked at.
  EXPECT_EQ(without.Post().status, 401);

  http::Request mail = At("api/auth/anonymous");
  ASSERT_EQ(mail.Get().status, 204);
  // The same request object posts after its anonymous GET. The posts pass only if it sends back
  // the cookie that GET set.
  mail.Resource("api/notification/emails");
  for (int id = 1; id <= 2; ++id) {
    mail.AddBody(Json{{"subject_eml", "s" + std::to_string(id)}, {"port_eml", 25}}.dump());
    const http::Response answer = mail.Post();
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(Json::parse(answer.body), (Json{{"id_eml", id}}));
  }
  // The body is not JSON, so it is answered 400 and left out of the stored mails, which stay at
  // two.
  mail.AddBody("not json");
  EXPECT_EQ(mail.Post().status, 400);

  const std::vector<Json> stored = {{{"subject_eml", "s1"}, {"port_eml", 25}},
                                    {{"subject_eml", "s2"}, {"port_eml", 25}}};
  EXPECT_EQ(services_.Mails(), stored);
}

TEST_F(SiblingsTest, BehavioursForceAStatusOrStallUntilReset) {
  services_->Admit("t");
  Behaviour forced;
  forced.status = 503;
  forced.body = "down";
  forced.content_type = "text/plain";
  services_->SetBehaviour(kAuthorize, forced);
  const http::Response answer = Authorize("Bearer t");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "down");
  EXPECT_EQ(answer.ContentType(), "text/plain");

  Behaviour stall;
  stall.stall = true;
  services_->SetBehaviour(kAuthorize, stall);
  http::Request stalled = At("api/auth/authorize");
  // Both timeouts are far below the five-second stall that ScratchServices sets, so the client
  // gives up first.
  stalled.SetTimeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(300)});
  EXPECT_THROW(stalled.Get(), http::ClientError);
  // A stalled resource holds its own connection only.
  EXPECT_EQ(At("api/auth/anonymous").Get().status, 204);

  services_->ResetBehaviours();
  EXPECT_EQ(Authorize("Bearer t").status, 204);
}

TEST_F(SiblingsTest, UnknownResourcesAnswerNotFound) {
  EXPECT_EQ(At("api/auth/other").Get().status, 404);
  // The path is known, but only GET is routed to it.
  EXPECT_EQ(At("api/auth/authorize").Post().status, 404);
}

TEST(MakeTokenTest, ThreeBase64UrlPartsCarryingThePayload) {
  const Json payload{{"user", "demo"}, {"type", 1}, {"x-exercicio", 2026}};
  const std::string token = MakeToken(payload);
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
  EXPECT_EQ(token.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(payload_of(token), payload);
  // The last part of a token is random, so two tokens of one payload differ.
  EXPECT_NE(MakeToken(payload), token);
}

// Runs the program and answers its pid and the lines it printed before it started serving.
pid_t start_program(const std::vector<std::string>& args, std::vector<std::string>& lines) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  // In the child, standard output becomes the pipe's write end and the process is replaced by the
  // program. 127 reports a failed exec.
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    std::vector<char*> argv{const_cast<char*>(QXB_SIBLINGS_PROGRAM)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  FILE* stream = fdopen(out[0], "r");
  char buffer[1024];
  // Reading stops at the listening line. The program prints nothing more until it exits, so
  // waiting for end of file would block.
  while (fgets(buffer, sizeof buffer, stream) != nullptr) {
    lines.emplace_back(buffer);
    if (lines.back().find("listening on") != std::string::npos) break;
  }
  fclose(stream);
  return pid;
}

TEST(ProgramTest, PrintsItsAddressAndAnAdmittedDemoToken) {
  char pattern[] = "/tmp/qxb-siblings-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::vector<std::string> lines;
  const pid_t pid = start_program(
      {"--port", "0", "--demo-token-file", dir / "demo.txt", "--status", "emails=507"}, lines);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(lines.size(), 2u);
  std::string token;
  std::ifstream(dir / "demo.txt") >> token;
  EXPECT_EQ(lines[0], "demo token: " + token + "\n");
  EXPECT_EQ(payload_of(token).at("user"), "demo");
  const std::string base = lines[1].substr(lines[1].find("http://"));

  http::Request request;
  // The printed line ends in a newline, which the last character cut removes from the base URL.
  request.BaseURL(base.substr(0, base.size() - 1)).Resource("api/auth/authorize");
  request.AddHeader("Authorization", "Bearer " + token);
  EXPECT_EQ(request.Get().status, 204);
  request.Resource("api/notification/emails").AddBody("{}");
  // The answer is 507 although no anonymous cookie was obtained, because a forced status is
  // answered before the cookie check.
  EXPECT_EQ(request.Post().status, 507);

  // SIGTERM ends the program's sigwait, after which it stops the services and exits 0.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qxb::siblings
