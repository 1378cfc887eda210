#include "tests/api/solicitacoes/request_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/http/client.h"
#include "tests/api/read_support/read_support.h"
#include "tests/framework/remote/setup_file.h"

namespace qxb::testing {

namespace fs = std::filesystem;

void set_param(int id, const std::string& value) {
  // The ID also names the key. For example, set_param(13, "20") writes ID 13, KEYNAME 'P13' and
  // KEYVALUE '20', and "matching (ID)" updates that row if it already exists.
  exec_payroll({"update or insert into QXBWEBPARAMS (ID, KEYNAME, KEYVALUE) values (" +
                std::to_string(id) + ", 'P" + std::to_string(id) + "', '" + value +
                "') matching (ID)"});
}

std::vector<std::string> log_texts() {
  db::Connection connection("QXB_Pooled");
  db::Query query(&connection);
  query.Open("select ACTIONID, USERID, LOGTEXT from QXBLOG order by ID");
  std::vector<std::string> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    rows.push_back(query.FieldByName("ACTIONID").AsString() + "|" +
                   query.FieldByName("USERID").AsString() + "|" +
                   query.FieldByName("LOGTEXT").AsString());
  }
  return rows;
}

std::vector<std::string> keys_of(const web::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

std::vector<web::Json> rows_of(const std::string& sql) {
  db::Connection connection("QXB_Pooled");
  db::Query query(&connection);
  query.Open(sql);
  std::vector<web::Json> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    web::Json row = web::Json::object();
    for (const auto& field : query.Fields()) {
      // A NULL column becomes a JSON null and every other value becomes its text form, so callers
      // compare against strings.
      row[field->FieldName()] = field->IsNull() ? web::Json() : web::Json(field->AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

web::Json one_error(const std::string& message) { return web::Json::array({{{"error", message}}}); }

int CreatedAtOnce(int count, const std::function<Answer()>& post, int created,
                  const web::Json& refused, const std::string& label) {
  // The answers are sized before any thread starts, so each thread writes only its own slot and no
  // lock is needed.
  std::vector<Answer> answers(static_cast<size_t>(count));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      answers[i] = post();
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  int stored = 0;
  for (const Answer& answer : answers) {
    if (answer.status == created) {
      ++stored;
    } else {
      EXPECT_EQ(answer.json(), refused) << label << answer.body;
    }
  }
  return stored;
}

namespace {

siblings::Options mail_options() {
  // The counter is shared by all instances, so two fixtures in one process get distinct files,
  // such as ...-4242-0.jsonl and then ...-4242-1.jsonl.
  static std::atomic<int> made{0};
  siblings::Options options;
  options.mails_file =
      (fs::temp_directory_path() / ("qxb-request-mails-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(made++) + ".jsonl"))
          .string();
  options.stall_time = std::chrono::seconds(60);
  return options;
}

}  // namespace

// options_ is declared before services_, so it is built first and is ready when services_ receives
// it.
RequestServices::RequestServices() : options_(mail_options()), services_(options_) {}

RequestServices::~RequestServices() { Stop(); }

void RequestServices::Start() {
  fs::remove(options_.mails_file);
  services_.Start();
  write_setup(R"({"urlBase": ")" + services_.base_url() +
              R"(", "urlBaseExterna": "https://portal.vila.test/", "chaveSenhaEmail": 90})");
}

void RequestServices::Stop() {
  services_.Stop();
  fs::remove(options_.mails_file);
  remove_setup();
  // This restores the default timeouts that a test may have shortened, so later cases in the
  // binary are not affected.
  http::SetDefaultTimeouts(http::Timeouts{});
}

std::vector<web::Json> RequestServices::Mails() const {
  return siblings::ReadJsonLines(options_.mails_file);
}

}  // namespace qxb::testing
