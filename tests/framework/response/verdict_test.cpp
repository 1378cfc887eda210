// The verdict on failures: every kind of failure a request meets, built as the data layer and the
// framework raise it, with the cause, the answer of a catch that makes messages, the status and
// Retry-After at the exception middleware; and the line that names a failed answer.
#include "framework/response/verdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/error.h"
#include "platform/web/middlewares.h"
#include "tests/support/written_file.h"

namespace qxb {
namespace {

// The engine's codes, as its status vectors hold them.
constexpr long kArithExcept = 335544321, kConvertError = 335544334, kDeadlock = 335544336,
               kIoError = 335544344, kLockConflict = 335544345, kNotValid = 335544347,
               kDsqlError = 335544569, kSqlError = 335544436, kUpdateConflict = 335544451,
               kForeignKey = 335544466, kRelationLock = 335544475, kLockTimeout = 335544510,
               kExcept = 335544517, kShutdown = 335544528, kCheckConstraint = 335544558,
               kUniqueKey = 335544665, kNetworkError = 335544721, kIoWrite = 335544737,
               kConcurrentTransaction = 335544878, kStringTruncation = 335544914,
               kConnectReject = 335544421;

using Make = std::function<std::unique_ptr<std::exception>()>;

template <typename E, typename... A>
Make make(A... args) {
  return [=] { return std::unique_ptr<std::exception>(new E(args...)); };
}
Make engine(const std::string& text, std::vector<long> codes) {
  return [=] { return std::unique_ptr<std::exception>(new db::DbError(text, codes)); };
}

struct Row {
  const char* name;
  Make error;
  FailureCause cause;
  int status;  // at the exception middleware, whose response had no status of its own
};

const Row kRows[] = {
    // The data refused: the catch that makes messages answers it 400 with the driver's text.
    {"a duplicate key", engine("violation of PRIMARY or UNIQUE KEY constraint", {kUniqueKey}),
     FailureCause::kDataRefused, 500},
    {"a foreign key", engine("violation of FOREIGN KEY constraint", {kForeignKey}),
     FailureCause::kDataRefused, 500},
    {"a check", engine("Operation violates CHECK constraint", {kCheckConstraint}),
     FailureCause::kDataRefused, 500},
    {"a null in a required column", engine("validation error for column", {kNotValid}),
     FailureCause::kDataRefused, 500},
    {"a value too long",
     engine("arithmetic exception, numeric overflow, or string truncation",
            {kArithExcept, kStringTruncation}),
     FailureCause::kDataRefused, 500},
    {"a conversion of the client's value", engine("conversion error from string", {kConvertError}),
     FailureCause::kDataRefused, 500},
    {"a rule's message (an exception of a trigger)", engine("exception 1\n-E_DOC", {kExcept}),
     FailureCause::kDataRefused, 500},
    {"the layer's own check", make<db::DbError>(std::string("Field 'NOME' must have a value")),
     FailureCause::kDataRefused, 500},
    // The database busy: 503 with Retry-After.
    {"a relation reserved by another transaction",
     engine("lock time-out on wait transaction\n-Acquire lock for relation (JUSTIFICAR_AUSENCIA) "
            "failed",
            {kLockTimeout, kRelationLock}),
     FailureCause::kBusy, 503},
    {"an update conflict",
     engine("deadlock\n-update conflicts with concurrent update",
            {kDeadlock, kUpdateConflict, kConcurrentTransaction}),
     FailureCause::kBusy, 503},
    {"a lock conflict of a transaction that does not wait",
     engine("lock conflict on no wait transaction", {kLockConflict, kUpdateConflict}),
     FailureCause::kBusy, 503},
    {"a wait for a lock that ran out", engine("lock time-out on wait transaction", {kLockTimeout}),
     FailureCause::kBusy, 503},
    {"the pool full",
     make<db::PoolExhausted>(std::string("Connection pool of [QXB_Pooled] is exhausted")),
     FailureCause::kBusy, 503},
    {"the database's share full", make<web::HttpException>(503, std::string("busy")),
     FailureCause::kBusy, 503},
    // The server failed: 500, named by the driver's text.
    {"a call cut at the bound",
     engine("No answer from the database server within 2000 ms", {db::kCallCut}),
     FailureCause::kServerFailed, 500},
    {"the link lost", engine("Error reading data from the connection", {kNetworkError}),
     FailureCause::kServerFailed, 500},
    {"the database shut down", engine("database shutdown", {kShutdown}),
     FailureCause::kServerFailed, 500},
    {"the server's disk", engine("I/O error during \"write\" operation", {kIoError, kIoWrite}),
     FailureCause::kServerFailed, 500},
    {"a missing right", engine("no permission for INSERT access to TABLE X", {db::kNoPermission}),
     FailureCause::kServerFailed, 500},
    {"a missing table",
     engine("Dynamic SQL Error\n-Table unknown", {kDsqlError, kSqlError, db::kTableUnknown}),
     FailureCause::kServerFailed, 500},
    {"a missing sequence", engine("generator G is not defined", {db::kSequenceUnknown}),
     FailureCause::kServerFailed, 500},
    {"a refused login", engine("Your user name and password are not defined", {db::kLoginRefused}),
     FailureCause::kServerFailed, 500},
    {"a refused connection", engine("connection rejected by remote interface", {kConnectReject}),
     FailureCause::kServerFailed, 500},
    {"a commit whose outcome is unknown",
     make<db::CommitOutcomeUnknown>(std::string("the commit may have been stored"), kNetworkError),
     FailureCause::kServerFailed, 500},
    // Neither: a fault of the request, a message of the catch that makes them; elsewhere 500,
    // or the framework exception's own status.
    {"a missing key", make<std::runtime_error>(std::string("Item not found")), FailureCause::kOther,
     500},
    {"a route's own answer", make<web::HttpException>(404, std::string("Registro não encontrado!")),
     FailureCause::kOther, 404},
};

// Whether a catch that makes messages passes the failure on instead of answering it: the
// exception being handled is what ThrowUnlessRefusal rethrows.
bool passes_on(const std::exception& error) {
  struct Handled {};
  try {
    throw Handled{};
  } catch (const Handled&) {
    try {
      ThrowUnlessRefusal(error);
    } catch (const Handled&) {
      return true;
    }
  }
  return false;
}

TEST(Verdict, EachFailureIsAnsweredByItsCause) {
  for (const Row& row : kRows) {
    const std::unique_ptr<std::exception> error = row.error();
    EXPECT_EQ(CauseOf(*error), row.cause) << row.name;
    const bool busy_or_failed =
        row.cause == FailureCause::kBusy || row.cause == FailureCause::kServerFailed;
    EXPECT_EQ(passes_on(*error), busy_or_failed) << row.name;
    web::Response response;
    AnswerFailure(*error, response);
    EXPECT_EQ(response.status, row.status) << row.name;
    EXPECT_EQ(response.Header("Retry-After"), row.status == 503 ? "1" : "") << row.name;
  }
}

// A status the route set before it raised stays, unless the cause says otherwise.
TEST(Verdict, ARouteStatusStaysForAFailureWithoutACauseOfItsOwn) {
  web::Response refused;
  refused.status = 422;
  AnswerFailure(std::runtime_error("x"), refused);
  EXPECT_EQ(refused.status, 422);
  web::Response busy;
  busy.status = 422;
  AnswerFailure(db::DbError("lock time-out on wait transaction", kLockTimeout), busy);
  EXPECT_EQ(busy.status, 503);
}

// A catch that makes messages and rethrows sends a busy database to the exception middleware,
// which keeps the driver's text and tells when to try again.
TEST(Verdict, TheExceptionMiddlewareAnswersTheVerdict) {
  web::App app;
  app.router().SetPrefix("/api/qxb");
  app.Use(web::HandleException(nullptr, AnswerFailure));
  app.Post("justificar", [](web::Request&, web::Response&) {
    try {
      throw db::DbError("lock time-out on wait transaction", {kLockTimeout, kRelationLock});
    } catch (const std::exception& error) {
      ThrowUnlessRefusal(error);
    }
  });
  web::Request request;
  request.method = "POST";
  request.path = "/api/qxb/justificar";
  web::Response response;
  app.Handle(request, response);
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.Header("Retry-After"), "1");
  ASSERT_TRUE(response.json);
  EXPECT_EQ(*response.json, web::Json({{"error", "lock time-out on wait transaction"}}));
}

using testing::written;

// Each answer of 500 or more is named once, with its route and cause, whether an exception made
// it or a middleware answered it; other answers are not.
TEST(ReportFailures, NamesEachFailedAnswerOnceWithItsRouteAndCause) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  web::App app;
  app.router().SetPrefix("/api/qxb");
  app.Use(ReportFailures(out, [](const std::exception& error) -> std::optional<std::string> {
    if (std::string(error.what()) == "Table unknown") return "the table T is missing";
    return std::nullopt;
  }));
  app.Use(web::HandleException(nullptr, AnswerFailure));
  app.Get("negado", [](web::Request&, web::Response&) {
    throw db::DbError("no permission for INSERT access to TABLE X", db::kNoPermission);
  });
  app.Get("tabela", [](web::Request&, web::Response&) {
    throw db::DbError("Table unknown", db::kTableUnknown);
  });
  app.Get("ocupado", [](web::Request&, web::Response&) {
    throw db::DbError("lock time-out\non wait", kLockTimeout);
  });
  app.Get("servico", [](web::Request&, web::Response& response) {
    response.Status(500).Send(web::Json{{"error", "Couldn't connect to server"}});
  });
  app.Get("recusado", [](web::Request&, web::Response& response) {
    response.Status(400).Send(web::Json::array({{{"error", "Dia já solicitado!"}}}));
  });
  app.Get("ausente", [](web::Request&, web::Response&) {
    throw web::HttpException(404, "Registro não encontrado!");
  });
  for (const char* path : {"negado", "tabela", "ocupado", "servico", "recusado", "ausente"}) {
    web::Request request;
    request.method = "GET";
    request.path = std::string("/api/qxb/") + path;
    web::Response response;
    app.Handle(request, response);
  }
  EXPECT_EQ(written(out),
            "qxb: GET /api/qxb/negado failed: no permission for INSERT access to TABLE X "
            "(answered 500)\n"
            "qxb: GET /api/qxb/tabela failed: the table T is missing: Table unknown (answered "
            "500)\n"
            "qxb: GET /api/qxb/ocupado failed: lock time-out\\non wait (answered 503)\n"
            "qxb: GET /api/qxb/servico failed: Couldn't connect to server (answered 500)\n");
  std::fclose(out);
}

}  // namespace
}  // namespace qxb
