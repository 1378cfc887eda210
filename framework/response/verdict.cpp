#include "framework/response/verdict.h"

#include <algorithm>
#include <initializer_list>

#include "platform/db/error.h"
#include "platform/web/access_log.h"

namespace qxb {
namespace {

// The engine's codes of another transaction holding what a statement needs: a conflict with it
// (deadlock, update conflict, a lock conflict of a transaction that does not wait) or a wait for
// it that ran out (lock time-out; on a relation reserved by another, or a record).
constexpr long kDeadlock = 335544336, kLockConflict = 335544345, kUpdateConflict = 335544451,
               kRelationLock = 335544475, kRecordLock = 335544476, kLockTimeout = 335544510;

// Codes of the installation or the server failing rather than the data: a missing right or
// object (each is added by the installation, never by a client), a refused login, memory or the
// lock manager of the server.
constexpr long kProcedureUnknown = 335544581, kFunctionUnknown = 335544586,
               kFunctionNotDefined = 335544438, kOutOfMemory = 335544430,
               kNoLockManager = 335544424, kLockManagerError = 335544432;

bool holds_any(const db::DbError& error, std::initializer_list<long> codes) {
  return std::any_of(error.codes().begin(), error.codes().end(), [&](long code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  });
}

FailureCause cause_of_database(const db::DbError& error) {
  if (dynamic_cast<const db::CommitOutcomeUnknown*>(&error) != nullptr ||
      db::is_server_failure(error) ||
      holds_any(error, {db::kLoginRefused, db::kNoPermission, db::kTableUnknown, db::kColumnUnknown,
                        db::kSequenceUnknown, kProcedureUnknown, kFunctionUnknown,
                        kFunctionNotDefined, kOutOfMemory, kNoLockManager, kLockManagerError}))
    return FailureCause::kServerFailed;
  if (dynamic_cast<const db::PoolExhausted*>(&error) != nullptr ||
      holds_any(error, {kDeadlock, kLockConflict, kUpdateConflict, kRelationLock, kRecordLock,
                        kLockTimeout}))
    return FailureCause::kBusy;
  // The engine refused the statement for what it holds; the layer's own checks (no code) refuse
  // a value or a row of the request.
  return FailureCause::kDataRefused;
}

// The exception of an answer, when the exception middleware kept it.
const std::exception* failure_of(const web::Response& response, std::exception_ptr& keep) {
  keep = response.failure;
  if (!keep) return nullptr;
  try {
    std::rethrow_exception(keep);
  } catch (const std::exception& error) {
    return &error;
  } catch (...) {
    return nullptr;
  }
}

// The {"error"} text of an answer made without an exception (a middleware's own refusal).
std::string error_text(const web::Response& response) {
  if (response.json && response.json->is_object()) {
    const auto found = response.json->find("error");
    if (found != response.json->end() && found->is_string()) return found->get<std::string>();
  }
  return response.json ? response.json->dump() : response.body;
}

}  // namespace

FailureCause CauseOf(const std::exception& error) {
  if (const auto* http = dynamic_cast<const web::HttpException*>(&error))
    return http->status() == 503 ? FailureCause::kBusy : FailureCause::kOther;
  if (const auto* database = dynamic_cast<const db::DbError*>(&error))
    return cause_of_database(*database);
  return FailureCause::kOther;
}

void ThrowUnlessRefusal(const std::exception& error) {
  const FailureCause cause = CauseOf(error);
  if (cause == FailureCause::kBusy || cause == FailureCause::kServerFailed) throw;
}

int StatusOf(const std::exception& error, int status_so_far) {
  if (const auto* http = dynamic_cast<const web::HttpException*>(&error)) return http->status();
  switch (CauseOf(error)) {
    case FailureCause::kBusy:
      return 503;
    case FailureCause::kServerFailed:
      return 500;
    case FailureCause::kDataRefused:
    case FailureCause::kOther:
      break;
  }
  return status_so_far >= 400 ? status_so_far : 500;
}

void SetRetryAfter(web::Response& response) {
  response.SetHeader("Retry-After", std::to_string(kRetryAfterSeconds));
}

void AnswerFailure(const std::exception& error, web::Response& response) {
  response.status = StatusOf(error, response.status);
  if (response.status == 503) SetRetryAfter(response);
}

web::Middleware ReportFailures(std::FILE* out, FailureSentence sentence) {
  return [out, sentence = std::move(sentence)](web::Request& request, web::Response& response,
                                               const web::Next& next) {
    next();
    if (response.status < 500) return;
    std::exception_ptr keep;
    std::string cause;
    if (const std::exception* error = failure_of(response, keep)) {
      cause = error->what();
      if (sentence) {
        if (std::optional<std::string> better = sentence(*error)) cause = *better + ": " + cause;
      }
    } else {
      cause = error_text(response);
    }
    std::fprintf(out, "qxb: %s %s failed: %s (answered %d)\n",
                 web::EscapeLogText(request.method).c_str(),
                 web::EscapeLogText(request.path).c_str(), web::EscapeLogText(cause).c_str(),
                 response.status);
    std::fflush(out);
  };
}

void ReportUnwrittenLog(const std::string& path, const std::string& why, const std::string& line) {
  std::fprintf(stderr, "qxb: %s cannot be written (%s); its line: %s\n",
               web::EscapeLogText(path).c_str(), web::EscapeLogText(why).c_str(),
               web::EscapeLogText(line).c_str());
  std::fflush(stderr);
}

}  // namespace qxb
