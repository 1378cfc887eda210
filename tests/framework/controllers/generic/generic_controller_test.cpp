// The five generic catalogue routes over the occurrence types, on the payroll fixture of
// read_support (types 5 "Falta" and 6 "Atraso" are referenced by the time clock and stay).
#include "framework/controllers/Generic.Controller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/services/Services.Tipo.Ocorrencia.h"
#include "framework/utils/bulkhead.h"
#include "framework/utils/task_pool.h"
#include "platform/web/middlewares.h"
#include "tests/api/read_support/read_support.h"

namespace qxb::testing {
namespace {

using web::Json;

// The occurrence types, recording every end of a background export ("user:message").
class TServiceTipoOcorrenciaObservada : public TServiceTipoOcorrencia {
 public:
  // Returns a copy taken under the lock, so the test can read it while background exports are
  // still appending.
  static std::vector<std::string> Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // Each end is recorded as "user:message"; an end without an error gives just "user:", which lets
  // the tests tell a clean end from one that carried a message.
  void EndProcess(const std::string& AUserName, const std::string& AError) override {
    std::lock_guard lock(mutex_);
    ended_.push_back(AUserName + ":" + AError);
  }

 private:
  // The records are static so they are shared by every instance of the service and stay readable
  // from the test.
  static inline std::mutex mutex_;
  static inline std::vector<std::string> ended_;
};

// The occurrence types, whose lists wait while the gate is shut: exports that cannot end, as on a
// database that stopped answering.
class TServiceTipoOcorrenciaRetida : public TServiceTipoOcorrencia {
 public:
  // Shut also resets the count of lists inside, so WaitInside counts only the lists that entered
  // after this call.
  static void Shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
    inside_ = 0;
  }
  // The flag is cleared under the lock and the waiters are notified after it is released; each
  // held list then sees the gate open and goes on to the real query.
  static void Open() {
    {
      std::lock_guard lock(mutex_);
      shut_ = false;
    }
    changed_.notify_all();
  }
  // Blocks until at least count lists have entered ListAll since the last Shut.
  static void WaitInside(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [count] { return inside_ >= count; });
  }
  // Each list counts itself in and wakes WaitInside, then waits while the gate is shut; the lock
  // is dropped before the real query runs, so lists let through do not serialise on this mutex.
  db::Query& ListAll(TQueryParams& AParams, bool AOpen) override {
    {
      std::unique_lock lock(mutex_);
      ++inside_;
      changed_.notify_all();
      changed_.wait(lock, [] { return !shut_; });
    }
    return TServiceTipoOcorrencia::ListAll(AParams, AOpen);
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool shut_ = false;
  static inline size_t inside_ = 0;
};

// One request for Run: method, target with an optional query after '?', raw body and header pairs.
struct Call {
  std::string method;
  std::string target;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class GenericRoutes : public ::testing::Test {
 protected:
  GenericRoutes() {
    // Each test starts with only types 5 and 6 in the table, so Names counts 2 before any write.
    exec_payroll({"delete from TIPO_OCORRENCIA where ID not in (5, 6)"});
    // Every route lives under this prefix, which Run puts in front of each target.
    app_.router().SetPrefix("/api/qxb");
    app_.Use(web::JsonBodies("UTF-8"));
    app_.Use(web::HandleException());
    // The path is given with blanks and slashes around it while the tests call "/tipo/ocorrencia",
    // so Registry must normalise it; the second service gets its own path so its held lists do not
    // touch the first.
    controllers::generic::Registry<TServiceTipoOcorrenciaObservada>(app_, " /tipo/ocorrencia/ ");
    controllers::generic::Registry<TServiceTipoOcorrenciaRetida>(app_, "/tipo/retida");
  }

  // Splits the target at its first '?' into a path under the prefix and a raw query, and passes
  // the optional session through; the export tests use it to give the user name.
  web::Response Run(const Call& call, std::optional<Json> session = std::nullopt) {
    web::Request request;
    request.method = call.method;
    const size_t question = call.target.find('?');
    request.path = "/api/qxb" + call.target.substr(0, question);
    if (question != std::string::npos) request.query_string = call.target.substr(question + 1);
    request.ParseQueryString();
    request.body = call.body;
    request.headers = call.headers;
    request.session = std::move(session);
    web::Response response;
    app_.Handle(request, response);
    return response;
  }
  static Json json(const web::Response& response) {
    // Parsing with exceptions off makes an empty or non-JSON body, such as the empty body of a
    // 204, a discarded value instead of a throw.
    return Json::parse(response.body, nullptr, false);
  }
  // Lists every stored type, ignoring pagination; its size serves as the row count after the
  // writes of each test.
  Json Names() { return json(Run({"GET", "/tipo/ocorrencia?ignore-pagination=S"}))["data"]; }

  web::App app_;
};

TEST_F(GenericRoutes, ListAnswersDataAndTheFilteredTotal) {
  struct Case {
    std::string query;
    Json expected;
  };
  // "records" is the total before the limit: sorted descending with limit 1 only id 6 comes back
  // but records stays 2; the filter on NOME gives 1; with ignore-recordcount=S the count is
  // skipped and answers 0.
  const std::vector<Case> cases = {
      {"", Json::parse(R"({"data": [{"id": 5, "nome": "Falta"}, {"id": 6, "nome": "Atraso"}],
                            "records": 2})")},
      {"?sort=T.ID,desc&limit=1", Json::parse(R"({"data": [{"id": 6, "nome": "Atraso"}],
                                                   "records": 2})")},
      {"?fields=T.NOME,eq,Falta", Json::parse(R"({"data": [{"id": 5, "nome": "Falta"}],
                                                   "records": 1})")},
      {"?ignore-recordcount=S&limit=1", Json::parse(R"({"data": [{"id": 5, "nome": "Falta"}],
                                                        "records": 0})")},
  };
  for (const Case& c : cases) {
    const web::Response response = Run({"GET", "/tipo/ocorrencia" + c.query});
    EXPECT_EQ(response.status, 200) << c.query << ": " << response.body;
    EXPECT_EQ(json(response), c.expected) << c.query;
  }
}

TEST_F(GenericRoutes, VendorMediaTypesDescribeTheQueriesWithoutReadingRows) {
  const std::string sql = "application/vnd.quarvale.sql";
  struct Case {
    std::string target;
    std::string accept;
    Json expected;
  };
  // With the SQL media type the answer is the query text and no rows: the list uses the alias T,
  // the lookup by key the bare table, and blanks around the Accept value are dropped.
  const std::vector<Case> cases = {
      {"/tipo/ocorrencia", sql, {{"sql", "select T.ID, T.NOME from TIPO_OCORRENCIA T"}}},
      {"/tipo/ocorrencia",
       "  " + sql + " ",
       {{"sql", "select T.ID, T.NOME from TIPO_OCORRENCIA T"}}},
      {"/tipo/ocorrencia/999", sql, {{"sql", "select ID, NOME from TIPO_OCORRENCIA"}}},
  };
  for (const Case& c : cases) {
    const web::Response response = Run({"GET", c.target, "", {{"accept", c.accept}}});
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(json(response), c.expected) << c.target << " '" << c.accept << "'";
  }
  // Anything but the exact media type answers the list.
  for (const std::string& other :
       std::vector<std::string>{sql + ", text/html", "APPLICATION/VND.QUARVALE.SQL"}) {
    EXPECT_TRUE(json(Run({"GET", "/tipo/ocorrencia", "", {{"Accept", other}}})).contains("data"))
        << other;
  }

  // The fields media type answers the column structure: ID an integer key that is required, NOME a
  // string of size 60.
  const Json structure =
      json(Run({"GET", "/tipo/ocorrencia", "", {{"Accept", "application/vnd.quarvale.fields"}}}));
  EXPECT_EQ(structure, Json::parse(R"({"structure": [
      {"alignment": "taRightJustify", "fieldName": "ID", "displayLabel": "ID",
       "dataType": "ftInteger", "size": 0, "origin": "ID", "key": true, "required": true,
       "visible": true, "readOnly": false, "autoGenerateValue": "arNone"},
      {"alignment": "taLeftJustify", "fieldName": "NOME", "displayLabel": "NOME",
       "dataType": "ftString", "size": 60, "origin": "NOME", "key": false, "required": false,
       "visible": true, "readOnly": false, "autoGenerateValue": "arNone"}]})"));
}

TEST_F(GenericRoutes, GetByKeyAnswersTheRecordOr404) {
  const web::Response found = Run({"GET", "/tipo/ocorrencia/6"});
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(json(found), Json::parse(R"({"id": 6, "nome": "Atraso"})"));
  // A missing key answers 404 with the same message for reading, updating and deleting alike.
  for (const Call& call : {Call{"GET", "/tipo/ocorrencia/999"},
                           Call{"PUT", "/tipo/ocorrencia/999", R"({"nome": "x"})"},
                           Call{"DELETE", "/tipo/ocorrencia/999"}}) {
    const web::Response missing = Run(call);
    EXPECT_EQ(missing.status, 404) << call.method;
    EXPECT_EQ(json(missing), Json({{"error", "Registro não encontrado"}})) << call.method;
  }
}

TEST_F(GenericRoutes, PostStoresAnObjectOrAWholeArrayInOneTransaction) {
  const web::Response one = Run({"POST", "/tipo/ocorrencia", R"({"id": 10, "nome": "Folga"})"});
  EXPECT_EQ(one.status, 201) << one.body;
  EXPECT_EQ(json(one), Json::parse(R"({"id": 10, "nome": "Folga"})"));

  const web::Response two =
      Run({"POST", "/tipo/ocorrencia",
           R"([{"id": 11, "nome": "Plantão"}, {"id": 12, "nome": "Curso"}])"});
  EXPECT_EQ(two.status, 201) << two.body;
  EXPECT_EQ(json(two),
            Json::parse(R"([{"id": 11, "nome": "Plantão"}, {"id": 12, "nome": "Curso"}])"));

  // The second element repeats a stored key: the database refuses it and the first goes too.
  const web::Response refused = Run(
      {"POST", "/tipo/ocorrencia", R"([{"id": 13, "nome": "Extra"}, {"id": 10, "nome": "Dup"}])"});
  EXPECT_EQ(refused.status, 400) << refused.body;
  ASSERT_TRUE(json(refused).is_array());
  EXPECT_TRUE(json(refused)[0].contains("error"));
  EXPECT_EQ(json(Run({"GET", "/tipo/ocorrencia/13"}))["error"], "Registro não encontrado");
  // Two fixture rows, id 10 and ids 11 and 12 give 5.
  EXPECT_EQ(Names().size(), 5u);
}

// NOME holds 60 characters: a name that fits is stored whole; a longer one is refused by the
// database the way a text of a few characters too many is, and nothing of it is stored.
TEST_F(GenericRoutes, ANameLongerThanItsColumnIsRefusedAndNothingIsStored) {
  struct Case {
    size_t length;
    std::string refused;  // a part of the error's text; "" when stored
  };
  // The common start of the long refusals; each case adds the actual length it was given.
  const std::string too_long = "Parameter [NOME]: string right truncation: expected length 60";
  // 60 is stored and 61 gives the short message; the lengths around 65535 and 65536 and beyond
  // check that the reported length is not cut to a 16-bit count.
  const std::vector<Case> cases = {
      {60, ""},
      {61, "string right truncation"},
      {65535, too_long + ", actual 65535"},
      {65536, too_long + ", actual 65536"},
      {65546, too_long + ", actual 65546"},
      {65636, too_long + ", actual 65636"},
      {1000000, too_long + ", actual 1000000"},
  };
  // Ids start at 41 and grow by one per case, so every case has a key of its own and a refused one
  // answers 404.
  int id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string nome(c.length, 'n');
    const Json body = {{"id", ++id}, {"nome", nome}};
    const web::Response response = Run({"POST", "/tipo/ocorrencia", body.dump()});
    const std::string target = "/tipo/ocorrencia/" + std::to_string(id);
    if (c.refused.empty()) {
      EXPECT_EQ(response.status, 201) << response.body.substr(0, 300);
      EXPECT_EQ(json(Run({"GET", target}))["nome"], nome);
      continue;
    }
    EXPECT_EQ(response.status, 400) << response.body.substr(0, 300);
    const Json answer = json(response);
    ASSERT_TRUE(answer.is_array() && answer.size() == 1) << response.body.substr(0, 300);
    EXPECT_NE(answer[0].value("error", "").find(c.refused), std::string::npos)
        << answer[0].value("error", "");
    EXPECT_EQ(Run({"GET", target}).status, 404);
  }
  // Two fixture rows plus the 60-character name are the only rows left.
  EXPECT_EQ(Names().size(), 3u);
}

TEST_F(GenericRoutes, MalformedPostBodiesStoreNothing) {
  struct Case {
    std::string body;
    int status;
  };
  // Empty and blank-only bodies answer 400 with the message checked below; any other malformed
  // body, including an array with a non-object member, answers 500.
  const std::vector<Case> cases = {
      {"", 400},
      {"  \r\n ", 400},
      {R"( {"id": 20, "nome": "Blank first"})", 500},  // not an object start: read as an array
      {R"({"id": 21, "nome": )", 500},
      {"not json", 500},
      {R"([{"id": 22, "nome": "ok"}, 7])", 500},
  };
  for (const Case& c : cases) {
    const web::Response response = Run({"POST", "/tipo/ocorrencia", c.body});
    EXPECT_EQ(response.status, c.status) << "'" << c.body << "': " << response.body;
    EXPECT_TRUE(json(response).contains("error")) << response.body;
  }
  EXPECT_EQ(json(Run({"POST", "/tipo/ocorrencia", ""}))["error"],
            "Não foi informado o conteúdo da requisição");
  // None of the malformed bodies stored a row, so the count is still the fixture's 2.
  EXPECT_EQ(Names().size(), 2u);
}

TEST_F(GenericRoutes, PutAndDeleteAnswer204WithoutABody) {
  ASSERT_EQ(Run({"POST", "/tipo/ocorrencia", R"({"id": 30, "nome": "Velho"})"}).status, 201);
  // The body carries only the name; the key comes from the path.
  const web::Response put = Run({"PUT", "/tipo/ocorrencia/30", R"({"nome": "Novo"})"});
  EXPECT_EQ(put.status, 204) << put.body;
  EXPECT_EQ(put.body, "");
  EXPECT_EQ(json(Run({"GET", "/tipo/ocorrencia/30"}))["nome"], "Novo");

  // A type the time clock refers to cannot go: the database's message, nothing deleted.
  const web::Response referenced = Run({"DELETE", "/tipo/ocorrencia/5"});
  EXPECT_EQ(referenced.status, 400) << referenced.body;
  EXPECT_EQ(Run({"GET", "/tipo/ocorrencia/5"}).status, 200);

  const web::Response deleted = Run({"DELETE", "/tipo/ocorrencia/30"});
  EXPECT_EQ(deleted.status, 204) << deleted.body;
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(Run({"GET", "/tipo/ocorrencia/30"}).status, 404);
}

// With protocolo-processo=S the list runs in the background and the answer is 202 with no body;
// after WaitIdle exactly one more end is recorded, for the session's user and with a non-empty
// message.
TEST_F(GenericRoutes, ProtocoloProcessoSRunsTheListInTheBackground) {
  const size_t before = TServiceTipoOcorrenciaObservada::Ended().size();
  const web::Response started =
      Run({"GET", "/tipo/ocorrencia?protocolo-processo=S"}, Json{{"user", "ana"}});
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body, "");
  TaskPool::Shared().WaitIdle();
  const std::vector<std::string> ended = TServiceTipoOcorrenciaObservada::Ended();
  ASSERT_EQ(ended.size(), before + 1);
  // The list ran; the export has no file to write in this system, which ends it with a message.
  EXPECT_EQ(ended.back().rfind("ana:", 0), 0u) << ended.back();
  EXPECT_NE(ended.back(), "ana:");

  // Only an uppercase S starts an export: "s" answers the list at once and records no end.
  const web::Response lower =
      Run({"GET", "/tipo/ocorrencia?protocolo-processo=s"}, Json{{"user", "ana"}});
  EXPECT_EQ(lower.status, 200);
  EXPECT_TRUE(json(lower).contains("data"));
  TaskPool::Shared().WaitIdle();
  EXPECT_EQ(TServiceTipoOcorrenciaObservada::Ended().size(), before + 1);
}

// Exports that cannot end fill the pool's room and no more: the next ones are answered 503 at once.
// Each running export holds a database place of its own, and the thread that queued them holds
// none afterwards: its own next place is a place like any other, not a nested one.
TEST_F(GenericRoutes, BackgroundExportsAreBoundedAndHoldDatabasePlacesOfTheirOwn) {
  TaskPool& pool = TaskPool::Shared();
  // Earlier exports must finish first so they hold no database places when the baseline is taken.
  pool.WaitIdle();
  Bulkhead& database = database_bulkhead();
  SetHostWorkers(pool.Capacity() * 4);  // room in the share for every running export
  const size_t idle_places = database.InUse();
  TServiceTipoOcorrenciaRetida::Shut();
  std::vector<int> statuses;
  web::Response refused;
  // Capacity plus three held exports: the first Capacity are accepted with 202, the three beyond
  // answer 503 at once; refused keeps the last answer for its message.
  for (size_t i = 0; i < pool.Capacity() + 3; ++i) {
    refused = Run({"GET", "/tipo/retida?protocolo-processo=S"}, Json{{"user", "ana"}});
    statuses.push_back(refused.status);
  }
  // Only pool.Threads() exports can be running and so inside ListAll; the rest of the accepted
  // ones wait queued.
  TServiceTipoOcorrenciaRetida::WaitInside(pool.Threads());
  const size_t running_places = database.InUse();
  size_t mine = 0;
  {
    const Bulkhead::Slot place(database);
    mine = database.InUse() - running_places;
  }
  // The gate must open before WaitIdle, otherwise the held lists never end and WaitIdle would not
  // return.
  TServiceTipoOcorrenciaRetida::Open();
  pool.WaitIdle();
  SetHostWorkers(0);

  std::vector<int> expected(pool.Capacity(), 202);
  expected.insert(expected.end(), 3, 503);
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(json(refused), (Json{{"error",
                                  "Há exportações demais em andamento; tente novamente em "
                                  "instantes."}}));
  // Each running export holds one place, so the count grows by the number of threads, and all of
  // them are returned once the pool is idle.
  EXPECT_EQ(running_places, idle_places + pool.Threads());
  EXPECT_EQ(mine, 1u) << "the request thread's place counted as nested";
  EXPECT_EQ(database.InUse(), idle_places);
}

}  // namespace
}  // namespace qxb::testing
