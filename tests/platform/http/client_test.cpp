/*
 * Drives Request against a local scratch service that records every call it receives. The tests
 * cover URL joining and parameter encoding, headers and status codes, cookies kept per request,
 * concurrent use from many threads, and failure messages for stalls, injected line breaks and
 * stopped servers. They also check the bound on answer size and that the default timeouts are
 * captured when a request is built.
 */
#include "platform/http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tools/siblings/siblings.h"

namespace qxb::http {
namespace {

namespace fs = std::filesystem;
using siblings::Json;
using ::testing::HasSubstr;

class ClientTest : public ::testing::Test {
 protected:
  // Each recorded call is one JSON object. It holds the query parameters, the headers and the
  // bearer token under "token", in the order the calls arrived.
  std::vector<Json> Calls() const { return services_.Calls(); }

  // Resolves the resource under the service's "api/auth" path. The base URL is appended to
  // directly, so it already ends with a slash.
  Request To(const std::string& resource) const {
    Request request;
    request.BaseURL(services_->base_url() + "api/auth").Resource(resource);
    return request;
  }

  siblings::ScratchServices services_{"qxb-http"};
};

// The base and resource are joined by exactly one slash whether or not the base ends in one. An
// empty resource leaves the base unchanged. Parameters keep their order. Values are
// percent-encoded as UTF-8, with a space as %20, so "é" becomes %C3%A9.
TEST(RequestUrlTest, JoinsBaseAndResourceAndEncodesParameters) {
  struct Case {
    std::string base, resource;
    std::vector<std::pair<std::string, std::string>> params;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"http://h:1/api/auth/", "authorize", {}, "http://h:1/api/auth/authorize"},
      {"http://h:1/api/auth", "authorize", {}, "http://h:1/api/auth/authorize"},
      {"http://h:1/x/", "", {}, "http://h:1/x/"},
      {"http://h:1/a/",
       "b",
       {{"validar-chave", "N"}, {"id-system", "6"}},
       "http://h:1/a/b?validar-chave=N&id-system=6"},
      {"http://h:1/a/", "b", {{"q", "a b&c=d/é"}}, "http://h:1/a/b?q=a%20b%26c%3Dd%2F%C3%A9"},
  };
  for (const auto& c : cases) {
    Request request;
    request.BaseURL(c.base).Resource(c.resource);
    for (const auto& [name, value] : c.params) request.AddParam(name, value);
    EXPECT_EQ(request.FullURL(), c.url) << c.base << " + " << c.resource;
  }
}

TEST_F(ClientTest, SendsParametersAndHeadersAndAnswersStatusHeadersAndBody) {
  // Only the token admitted here is accepted. Any other token gets a 401 with a JSON error body.
  services_->Admit("abc");
  Request admitted = To("authorize");
  admitted.AddParam("validar-chave", "S").AddParam("id-system", "6");
  admitted.AddHeader("origin", "api/qxb/bancos").AddHeader("Authorization", "Bearer abc");
  EXPECT_EQ(admitted.Get().status, 204);

  Request refused = To("authorize");
  refused.AddHeader("Authorization", "Bearer other");
  const Response answer = refused.Get();
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.ContentType(), "application/json");
  EXPECT_EQ(answer.Header("SERVER"), "qxb-siblings");
  EXPECT_EQ(Json::parse(answer.body).at("error"), "Token inválido ou expirado");

  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].at("validar-chave"), "S");
  EXPECT_EQ(calls[0].at("id-system"), "6");
  EXPECT_EQ(calls[0].at("origin"), "api/qxb/bancos");
  EXPECT_EQ(calls[0].at("token"), "abc");
  EXPECT_EQ(calls[1].at("token"), "other");
}

// The anonymous call's answer sets one cookie on the mail request. The notification endpoint
// answers 401 to anything without that cookie.
TEST_F(ClientTest, CookiesStayWithTheirRequestAndNoOther) {
  Request mail = To("anonymous");
  mail.AddParam("unsecure", "S");
  ASSERT_EQ(mail.Get().status, 204);
  EXPECT_EQ(mail.Cookies().size(), 1u);

  // Same thread, same origin, so the same kept handle: the cookie must not leak to it.
  Request stranger;
  stranger.BaseURL(services_->base_url() + "api/notification/").Resource("emails");
  stranger.AddBody(R"({"subject_eml":"x"})");
  EXPECT_EQ(stranger.Post().status, 401);

  // The same service under another host name does not get the cookie either.
  const std::string other_host = "http://localhost:" + std::to_string(services_->port()) + "/";
  // Changing the base keeps the resource and body set earlier. Only the host name differs, so the
  // 401 shows the cookie is scoped to the host it came from.
  mail.BaseURL(other_host + "api/notification/").Resource("emails");
  mail.AddBody(R"({"subject_eml":"x"})");
  EXPECT_EQ(mail.Post().status, 401);

  // Back on the original host the cookie is sent, and the mail is stored as the first one, with id
  // 1.
  mail.BaseURL(services_->base_url() + "api/notification/");
  const Response accepted = mail.Post();
  EXPECT_EQ(accepted.status, 201);
  EXPECT_EQ(Json::parse(accepted.body), (Json{{"id_eml", 1}}));
  const std::vector<Json> stored = {{{"subject_eml", "x"}}};
  EXPECT_EQ(services_.Mails(), stored);
}

// Even threads send the admitted token and odd threads send a wrong one, five rounds each. Each
// slot is written only by its own thread, so even slots must total 1020 and odd slots 2005.
TEST_F(ClientTest, RequestsFromManyThreadsEachGetTheirOwnAnswer) {
  services_->Admit("good");
  std::vector<int> statuses(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        Request request = To("authorize");
        request.AddHeader("Authorization", i % 2 == 0 ? "Bearer good" : "Bearer bad");
        statuses[i] += request.Get().status;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 5 * (i % 2 == 0 ? 204 : 401));
}

TEST_F(ClientTest, FailedExchangesRaiseTheClientMessage) {
  siblings::Behaviour stall;
  stall.stall = true;
  services_->SetBehaviour(siblings::kAuthorize, stall);
  Request stalled = To("authorize");
  // The stalled service never answers, so one of these bounds must end the call with a timeout
  // message.
  stalled.SetTimeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(300)});
  try {
    stalled.Get();
    ADD_FAILURE() << "a stalled service answered";
  } catch (const ClientError& error) {
    EXPECT_THAT(error.what(), HasSubstr("timed out"));
  }

  // A line break in a header would add headers of the caller's choosing: refused unsent.
  Request smuggling = To("authorize");
  smuggling.AddHeader("origin", "api/qxb\r\nAuthorization: Bearer stolen");
  // Taking the call count before and after shows the request was refused before anything reached
  // the service.
  const size_t calls = Calls().size();
  EXPECT_THROW(smuggling.Get(), ClientError);
  EXPECT_EQ(Calls().size(), calls);

  const std::string base = services_->base_url();
  // The base is read before Stop so the stopped service's address can still be targeted. The error
  // must then come from the connect step.
  services_->Stop();
  Request refused;
  refused.BaseURL(base).Resource("api/auth/authorize");
  try {
    refused.Get();
    ADD_FAILURE() << "a stopped service answered";
  } catch (const ClientError& error) {
    EXPECT_THAT(error.what(), HasSubstr("connect"));
  }
}

// An answer past the bound fails as a lost connection does, whether its length is announced or it
// never ends; one at the bound comes whole, and the kept connection serves the next call.
TEST_F(ClientTest, AnswersPastTheBoundFailTheExchange) {
  const std::string past = "exceeds " + std::to_string(kMaxAnswerBytes) + " bytes";
  struct Case {
    const char* label;
    siblings::Behaviour behaviour;
    // A case with 0 must throw. If it returns instead, the body size check against 0 fails it.
    size_t body_bytes;  // 0: refused
  };
  // 1024 bytes under the bound, so the whole body must arrive.
  siblings::Behaviour at_bound{401, std::string(kMaxAnswerBytes - 1024, 'a')};
  // 10 << 20 is 10 MiB.
  siblings::Behaviour ten_mib{401, std::string(10 << 20, 'a')};
  siblings::Behaviour just_past{401, std::string(kMaxAnswerBytes + 1, 'a')};
  siblings::Behaviour endless;
  endless.endless = true;
  const Case cases[] = {
      {"an answer at the bound", at_bound, at_bound.body.size()},
      {"ten MiB announced", ten_mib, 0},
      {"one byte past the bound", just_past, 0},
      {"an answer without end", endless, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    services_->SetBehaviour(siblings::kAuthorize, c.behaviour);
    Request request = To("authorize");
    request.SetTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)});
    try {
      const Response answer = request.Get();
      EXPECT_EQ(answer.body.size(), c.body_bytes);
    } catch (const ClientError& error) {
      EXPECT_EQ(c.body_bytes, 0u) << error.what();
      EXPECT_THAT(error.what(), HasSubstr(past));
    }
  }
  // After the oversized answers, a normal exchange must still succeed on the same service.
  services_->ResetBehaviours();
  services_->Admit("abc");
  Request after = To("authorize");
  after.AddHeader("Authorization", "Bearer abc");
  EXPECT_EQ(after.Get().status, 204);
}

TEST_F(ClientTest, NewRequestsTakeTheDefaultTimeouts) {
  siblings::Behaviour stall;
  stall.stall = true;
  services_->SetBehaviour(siblings::kAnonymous, stall);
  const Timeouts saved = DefaultTimeouts();
  // The defaults are restored before Get, yet the call still times out. This shows the request
  // took the short timeouts when it was built, not when it was sent.
  SetDefaultTimeouts({std::chrono::milliseconds(500), std::chrono::milliseconds(300)});
  Request stalled = To("anonymous");
  SetDefaultTimeouts(saved);
  EXPECT_THROW(stalled.Get(), ClientError);
}

}  // namespace
}  // namespace qxb::http
