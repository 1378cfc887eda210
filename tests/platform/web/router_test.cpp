/*
 * Checks how the router picks a handler for a method and path. The fixture registers a table of
 * routes behind a prefix, and each handler writes its own method and registered path into the
 * response body, so Route() can name the route that answered or report 404 or 405. The cases cover
 * slash trimming, literals winning over parameters, backtracking between parameter branches and
 * which parameters get bound. Further tests read the per-pattern answer counters that Find hands
 * back, the sorted route listing, prefix trimming and path splitting.
 */
#include "platform/web/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qxb::web {
namespace {

// A router holding the shapes of the module's route table that matter for matching: literals and
// parameters at the same place, paths registered with and without slashes.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every path below is matched and listed behind this prefix: "/bancos" on its own is a 404,
    // while "/api/qxb/bancos" answers.
    router_.SetPrefix("/api/qxb/");
    // The paths mix a leading slash, none, and a trailing slash, so the cases can show that all of
    // them match the same requests.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/bancos"},
             {"GET", "/trabalhadores/periodos/aquisitivos/ferias"},
             {"GET", "/trabalhadores/periodos/aquisitivos/licencas/premios"},
             {"GET", "/trabalhadores/:cpf/contratos"},
             {"GET", "/trabalhadores/:cpf/empresas"},
             {"GET", "/trabalhadores/:empresa/:registro"},
             {"GET", "/trabalhadores/:empresa/:registro/dependentes"},
             {"GET", "ponto"},
             {"GET", "tipo/ocorrencia"},
             {"GET", "tipo/ocorrencia/:id"},
             {"PUT", "tipo/ocorrencia/:id/"},
             {"DELETE", "/tipo/ocorrencia/:id"},
         }) {
      // The name is captured by value, so each handler keeps its own text after the loop variable
      // is gone; a capture by reference would dangle.
      const std::string name = method + " " + path;
      router_.Add(method, path, [name](Request&, Response& response) { response.body = name; });
    }
  }

  // The registered text of the route that answers, or "404"/"405".
  std::string Route(const std::string& method, const std::string& path,
                    std::map<std::string, std::string, CaseInsensitiveLess>* params = nullptr) {
    // The outcome is checked before the handler is used, since a 404 or 405 match has no handler
    // to call.
    Router::Match match = router_.Find(method, path);
    if (match.outcome == Router::Outcome::kNotFound) return "404";
    if (match.outcome == Router::Outcome::kMethodNotAllowed) return "405";
    Request request;
    Response response;
    (*match.handler)(request, response);
    // The caller's map is filled only on a match; for 404 and 405 it is left as it was.
    if (params) *params = match.params;
    return response.body;
  }

  Router router_;
};

// A path that exists under other methods gives 405, not 404. For example, POST on
// "tipo/ocorrencia/7" finds the path registered for GET, PUT and DELETE only. Doubled slashes
// match because empty segments are skipped.
TEST_F(RouterTest, MatchesByTheRulesOfTheRouteTable) {
  struct Case {
    std::string method, path, expected;
  } cases[] = {
      {"GET", "/api/qxb/bancos", "GET /bancos"},
      {"GET", "/api/qxb/bancos/", "GET /bancos"},
      {"GET", "//api//qxb//bancos", "GET /bancos"},
      {"GET", "/api/qxb/ponto", "GET ponto"},
      {"GET", "/api/qxb/tipo/ocorrencia", "GET tipo/ocorrencia"},
      {"GET", "/api/qxb/tipo/ocorrencia/7", "GET tipo/ocorrencia/:id"},
      {"PUT", "/api/qxb/tipo/ocorrencia/7", "PUT tipo/ocorrencia/:id/"},
      {"DELETE", "/api/qxb/tipo/ocorrencia/7", "DELETE /tipo/ocorrencia/:id"},
      // A literal beats a parameter at the same place.
      {"GET", "/api/qxb/trabalhadores/periodos/aquisitivos/ferias",
       "GET /trabalhadores/periodos/aquisitivos/ferias"},
      {"GET", "/api/qxb/trabalhadores/123/contratos", "GET /trabalhadores/:cpf/contratos"},
      {"GET", "/api/qxb/trabalhadores/123/empresas", "GET /trabalhadores/:cpf/empresas"},
      // Backtracking: ":cpf" has no "456" below it, so the later ":empresa" branch is taken.
      {"GET", "/api/qxb/trabalhadores/1/456", "GET /trabalhadores/:empresa/:registro"},
      {"GET", "/api/qxb/trabalhadores/1/456/dependentes",
       "GET /trabalhadores/:empresa/:registro/dependentes"},
      // The matching literal is followed alone: no fall back to ":cpf" = "periodos".
      {"GET", "/api/qxb/trabalhadores/periodos/contratos", "404"},
      {"GET", "/api/qxb/nada", "404"},
      {"GET", "/bancos", "404"},
      {"GET", "/api/qxb", "404"},
      {"PUT", "/api/qxb/bancos", "405"},
      {"POST", "/api/qxb/tipo/ocorrencia/7", "405"},
  };
  for (const auto& c : cases) {
    // The streamed method and path name the failing case.
    EXPECT_EQ(Route(c.method, c.path), c.expected) << c.method << " " << c.path;
  }
}

TEST_F(RouterTest, BindsParametersOfTheBranchTakenOnly) {
  std::map<std::string, std::string, CaseInsensitiveLess> params;
  // The ":cpf" branch is tried first and abandoned, so any name it bound must not survive into the
  // result.
  ASSERT_EQ(Route("GET", "/api/qxb/trabalhadores/1/456", &params),
            "GET /trabalhadores/:empresa/:registro");
  // The size is checked before the lookups below, because operator[] would insert a missing key
  // and change it.
  EXPECT_EQ(params.size(), 2u);
  // The map orders its keys with CaseInsensitiveLess, so "EMPRESA" finds the bound "empresa".
  EXPECT_EQ(params["EMPRESA"], "1");
  EXPECT_EQ(params["registro"], "456");
  EXPECT_EQ(params.count("cpf"), 0u);
}

// Answers are counted under the pattern registered, never the path asked, so that the figures
// have a fixed set of series whatever clients send.
TEST_F(RouterTest, CountsAnswersUnderTheMatchedPattern) {
  struct Case {
    std::string method, path, pattern;
  };
  // The recorded pattern carries the prefix and has its slashes trimmed. For example, "PUT
  // tipo/ocorrencia/:id/" is counted as "/api/qxb/tipo/ocorrencia/:id", and a request for
  // "/api/qxb/ponto/" is counted under "/api/qxb/ponto".
  for (const Case& c : std::vector<Case>{
           {"GET", "/api/qxb/trabalhadores/123/contratos", "/api/qxb/trabalhadores/:cpf/contratos"},
           {"GET", "/api/qxb/trabalhadores/1/2", "/api/qxb/trabalhadores/:empresa/:registro"},
           {"PUT", "/api/qxb/tipo/ocorrencia/7", "/api/qxb/tipo/ocorrencia/:id"},
           {"GET", "/api/qxb/ponto/", "/api/qxb/ponto"},
       }) {
    const Router::Match match = router_.Find(c.method, c.path);
    ASSERT_NE(match.answers, nullptr) << c.path;
    EXPECT_EQ(match.answers->pattern, c.pattern) << c.path;
  }
  // A request that no route matches carries no record to count under.
  EXPECT_EQ(router_.Find("GET", "/api/qxb/nada").answers, nullptr);

  // This scans the counters that AnswerCounts returns and yields 0 for a pattern never recorded.
  auto count_of = [](const std::string& pattern, size_t status_class) {
    for (const auto& route : AnswerCounts()) {
      if (route.pattern == pattern) return route.by_class[status_class];
    }
    return uint64_t{0};
  };
  RouteAnswers* route = router_.Find("GET", "/api/qxb/bancos").answers;
  // The counters are read through a free function and may already hold answers from other tests,
  // so only the increase from these readings is checked.
  const uint64_t ok = count_of("/api/qxb/bancos", 1);
  const uint64_t failed = count_of("/api/qxb/bancos", 4);
  const uint64_t unrouted = count_of(kUnrouted, 3);
  // The expectations put 200 and 204 in slot 1, 503 and 1000 in slot 4, and an unrouted 404 in
  // slot 3. That fits a slot equal to the hundreds digit minus one, with anything beyond 5xx
  // counted as a server failure.
  CountAnswer(route, 200);
  CountAnswer(route, 204);
  CountAnswer(route, 503);
  CountAnswer(route, 1000);  // no status of HTTP's: a failure
  CountAnswer(nullptr, 404);
  EXPECT_EQ(count_of("/api/qxb/bancos", 1), ok + 2);
  EXPECT_EQ(count_of("/api/qxb/bancos", 4), failed + 2);
  EXPECT_EQ(count_of(kUnrouted, 3), unrouted + 1);
  // No series takes its name from a raw request path such as the "123" asked for above.
  for (const auto& series : AnswerCounts()) {
    EXPECT_EQ(series.pattern.find("123"), std::string::npos) << series.pattern;
  }
}

// Every route once, as registered (slashes trimmed, the prefix in front, a replaced handler not
// doubled), in the order of path and method.
TEST_F(RouterTest, ListsEveryRouteOnce) {
  // Adding the same method and path again, with a trailing slash, replaces the handler; the route
  // must still appear once.
  router_.Add("GET", "/bancos/", [](Request&, Response&) {});
  std::vector<std::string> listed;
  for (const auto& route : router_.Routes()) listed.push_back(route.method + " " + route.path);
  // The order is by path, then method: DELETE, GET, PUT for the same path. ":empresa" comes before
  // "periodos" because ':' sorts before letters in ASCII.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "GET /api/qxb/bancos",
                        "GET /api/qxb/ponto",
                        "GET /api/qxb/tipo/ocorrencia",
                        "DELETE /api/qxb/tipo/ocorrencia/:id",
                        "GET /api/qxb/tipo/ocorrencia/:id",
                        "PUT /api/qxb/tipo/ocorrencia/:id",
                        "GET /api/qxb/trabalhadores/:cpf/contratos",
                        "GET /api/qxb/trabalhadores/:cpf/empresas",
                        "GET /api/qxb/trabalhadores/:empresa/:registro",
                        "GET /api/qxb/trabalhadores/:empresa/:registro/dependentes",
                        "GET /api/qxb/trabalhadores/periodos/aquisitivos/ferias",
                        "GET /api/qxb/trabalhadores/periodos/aquisitivos/licencas/premios",
                    }));
}

// Both a missing leading slash and doubled slashes normalise to the same prefix.
TEST(RouterPrefix, IsTrimmedAndPrefixed) {
  Router router;
  router.SetPrefix("api/qxb");
  EXPECT_EQ(router.prefix(), "/api/qxb");
  router.SetPrefix("//api/qxb//");
  EXPECT_EQ(router.prefix(), "/api/qxb");
}

// Runs of slashes yield no empty segments, and "/" yields none at all.
TEST(RouterSplit, SkipsEmptySegments) {
  EXPECT_EQ(SplitPath("//a///b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitPath("/").empty());
}

}  // namespace
}  // namespace qxb::web
