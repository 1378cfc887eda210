/*
 * Answers the host's own GET requests: /check, /ready and /metrics, with 404 for anything else.
 * /check and /ready collect one line per probe in CheckLines. Each probe runs through failure_of,
 * which turns a thrown std::exception into its text, and one_line then flattens that text so a
 * probe never spans more than one line of the body. Any failed probe turns the answer's status
 * into 503. /check loads the settings first and stops there when they cannot be used, because the
 * databases and services it probes come from them; /ready probes only the databases. /metrics
 * writes JSON with pool sizes, answer counts per route, calls cut and share refusals.
 */
#include "api/startup/host_requests.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "framework/data/Connection.Factory.h"
#include "framework/remote/Base.URL.h"
#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/bulkhead.h"
#include "framework/utils/settings_file.h"
#include "platform/db/calls.h"
#include "platform/db/connection.h"
#include "platform/db/deadline.h"
#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "platform/http/client.h"
#include "platform/web/json_writer.h"
#include "platform/web/route_answers.h"

namespace qxb {
namespace {

// One line of a check: "<what>: ok" or "<what>: FAIL <why>"; `failed` records whether any failed.
class CheckLines {
 public:
  // An empty reason means success: Add("x", "") appends "x: ok\n", while Add("x", "timeout")
  // appends "x: FAIL timeout\n" and sets failed_, which never goes back to false.
  void Add(const std::string& what, const std::string& why_failed) {
    body_ += what + (why_failed.empty() ? ": ok\n" : ": FAIL " + why_failed + "\n");
    failed_ = failed_ || !why_failed.empty();
  }
  // Callable only on an rvalue, so callers write std::move(lines).Answer(). The body is moved out,
  // so a second call would answer with an empty body; the content type stays the plain-text
  // default.
  HostAnswer Answer() && {
    HostAnswer answer;
    answer.status = failed_ ? 503 : 200;
    answer.body = std::move(body_);
    return answer;
  }

 private:
  std::string body_;
  bool failed_ = false;
};

// Runs `check`; its exception's text is the failure, nothing the success.
template <typename F>
std::string failure_of(F check) {
  // Only std::exception is caught; anything else propagates to the caller.
  try {
    check();
    return "";
  } catch (const std::exception& error) {
    const std::string text = error.what();
    // An exception with empty text becomes "failed", because an empty result would read as
    // success.
    return text.empty() ? "failed" : text;
  }
}

std::string one_line(std::string text) {
  for (char& c : text) {
    // "a\r\nb" becomes "a  b", with two spaces, keeping the check's line-per-probe layout.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Each database the settings name: its password variable set where a server is named, then an
// attachment and a trivial query, all within the bound of the database's calls (the data layer's
// deadline of one request).
void check_databases(CheckLines& lines) {
  std::vector<TConnectionFactory::ConfiguredTarget> targets;
  const std::string unreadable = failure_of([&] { targets = TConnectionFactory::Configured(); });
  // When the settings cannot list the databases, a single "databases" line says why and no
  // database is probed.
  if (!unreadable.empty()) {
    lines.Add("databases", one_line(unreadable));
    return;
  }
  for (const auto& target : targets) {
    const std::string what =
        "database " + target.definition + " (\"" + target.keys.database + "\")";
    const char* password = std::getenv(target.password_variable.c_str());
    // When a server is named, an unset or empty password variable is reported without trying to
    // attach.
    if (target.server_named && (!password || !*password)) {
      lines.Add(what, target.password_variable + " is not set");
      continue;
    }
    std::string why = failure_of([&] {
      // The budget is made inside the lambda, so each database gets its own deadline instead of
      // sharing one across the loop.
      const db::RequestBudget budget;
      auto connection = target.target->NewConnection();
      db::Query query(connection.get());
      query.Open("select 1 from rdb$database");
    });
    // The variable is named only for server databases, where the password came from it.
    if (!why.empty() && target.server_named)
      why += " (password from " + target.password_variable + ")";
    lines.Add(what, one_line(why));
  }
}

void check_service(CheckLines& lines, const std::string& name, std::string (*base)()) {
  std::string url;
  const std::string why = failure_of([&] {
    // url is set inside the lambda, so if base() throws the label ends in "service " with no
    // address.
    url = base();
    http::Request request;
    request.BaseURL(url).Get();
  });
  lines.Add(name + " service " + (url.empty() ? "" : url), one_line(why));
}

void check_logs_folder(CheckLines& lines) {
  const std::string folder = TIOUtils::GetApplicationPath() + "logs";
  // The process id in the probe's name keeps checks running in different processes from writing
  // the same file.
  const std::string probe = folder + "/.qxb-check-" + std::to_string(getpid());
  const std::string why = failure_of([&] {
    std::filesystem::create_directories(folder);
    FILE* file = std::fopen(probe.c_str(), "w");
    if (!file) throw std::runtime_error(std::string("not writable: ") + std::strerror(errno));
    const bool written = std::fputs("check\n", file) >= 0;
    const bool closed = std::fclose(file) == 0;
    // The probe is removed before any throw, so a failed write leaves no file behind.
    std::filesystem::remove(probe);
    if (!written || !closed)
      throw std::runtime_error("not writable: " + std::string(std::strerror(errno)));
  });
  lines.Add("logs folder " + folder, one_line(why));
}

HostAnswer check() {
  CheckLines lines;
  const std::string settings = TIOUtils::GetSetupDirectory();
  const std::string unusable = failure_of([] { load_module_settings(); });
  lines.Add("settings " + settings, one_line(unusable));
  // Without usable settings, the database, service and folder probes would only repeat the same
  // failure.
  if (!unusable.empty()) return std::move(lines).Answer();
  check_databases(lines);
  // Capture-less lambdas convert to the plain function pointer that check_service takes.
  check_service(lines, "authentication", [] { return TBaseURL::Auth(true); });
  check_service(lines, "notification", [] { return TBaseURL::Email(true); });
  check_logs_folder(lines);
  return std::move(lines).Answer();
}

HostAnswer ready() {
  CheckLines lines;
  check_databases(lines);
  return std::move(lines).Answer();
}

// The figures the host cannot see: the pools of the databases the settings name, the calls the
// watchdog cut, the places the shares refused.
HostAnswer figures() {
  HostAnswer answer;
  answer.content_type = "application/json";
  web::JsonWriter out(answer.body);
  out.BeginObject();
  out.Key("databases");
  out.BeginArray();
  // A settings file that cannot be read leaves the databases out here: /ready names why.
  std::vector<TConnectionFactory::ConfiguredTarget> targets;
  // The failure text is dropped, and targets stays empty, giving "databases": [].
  failure_of([&] { targets = TConnectionFactory::Configured(); });
  for (const auto& target : targets) {
    const db::PoolStats stats = db::ConnectionManager::Instance().Stats(target.definition);
    out.BeginObject();
    out.Key("name");
    out.String(target.definition);
    out.Key("holders");
    out.Integer(static_cast<int64_t>(stats.in_use));
    out.Key("idle");
    out.Integer(static_cast<int64_t>(stats.idle));
    out.Key("waiters");
    out.Integer(static_cast<int64_t>(stats.waiting));
    out.EndObject();
  }
  out.EndArray();
  out.Key("answers");
  out.BeginArray();
  for (const auto& route : web::AnswerCounts()) {
    out.BeginObject();
    out.Key("route");
    out.String(route.pattern);
    for (size_t i = 0; i < route.by_class.size(); ++i) {
      // Slot i is keyed "(i+1)xx": slot 0 becomes "1xx" and slot 4 becomes "5xx".
      out.Key(std::to_string(i + 1) + "xx");
      out.Integer(static_cast<int64_t>(route.by_class[i]));
    }
    out.EndObject();
  }
  out.EndArray();
  out.Key("callsCut");
  out.Integer(static_cast<int64_t>(db::calls_cut()));
  out.Key("shareRefusals");
  out.BeginObject();
  out.Key("database");
  out.Integer(static_cast<int64_t>(database_bulkhead().Refusals()));
  out.Key("authentication");
  out.Integer(static_cast<int64_t>(authentication_bulkhead().Refusals()));
  out.EndObject();
  out.EndObject();
  return answer;
}

}  // namespace

HostAnswer AnswerHostRequest(std::string_view method, std::string_view path) {
  // Matching is exact and case-sensitive, so "get" or "/check?x=1" falls through to 404.
  if (method == "GET" && path == "/check") return check();
  if (method == "GET" && path == "/ready") return ready();
  if (method == "GET" && path == "/metrics") return figures();
  HostAnswer answer;
  answer.status = 404;
  answer.body = "not found\n";
  return answer;
}

}  // namespace qxb
