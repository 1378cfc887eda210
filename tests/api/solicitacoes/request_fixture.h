// What the tests of the request kinds share: the stand-in sibling services taking the mails into
// a file of their own, the settings file pointing at them, web parameters, the product log and
// the keys and rows of an answer. Cases of one binary share the settings file beside it, so a
// binary's cases run one after another, and its shards each in a folder of their own
// (CMakeLists.txt).
#ifndef QXB_TESTS_API_SOLICITACOES_REQUEST_FIXTURE_H
#define QXB_TESTS_API_SOLICITACOES_REQUEST_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "platform/web/http.h"
#include "tests/api/read_support/read_support.h"
#include "tools/siblings/siblings.h"

namespace qxb::testing {

// Sets web parameter `id` to `value` (the row is made when missing).
void set_param(int id, const std::string& value);
// The product log's rows as "ACTIONID|USERID|LOGTEXT", oldest first.
std::vector<std::string> log_texts();
// The member names of `object`, in order.
std::vector<std::string> keys_of(const web::Json& object);
// The rows of `sql` on the payroll database, one object per row with the selected columns in
// upper case, every value as text (null as null).
std::vector<web::Json> rows_of(const std::string& sql);
// The answer of a request refused with `message`.
web::Json one_error(const std::string& message);
// Runs `post` on `count` threads released together and answers how many got `created` (the
// status of a stored request); every other answer is expected to be `refused` (a test failure
// naming `label` otherwise).
int CreatedAtOnce(int count, const std::function<Answer()>& post, int created,
                  const web::Json& refused, const std::string& label = "");

// The stand-in services with a fresh mails file, started, and the settings file naming them as
// the internal base address (and "https://portal.vila.test/" as the external one, the SMTP
// scrambling constant 90). Stop() ends both and restores the default outgoing timeouts.
class RequestServices {
 public:
  RequestServices();
  ~RequestServices();
  RequestServices(const RequestServices&) = delete;
  RequestServices& operator=(const RequestServices&) = delete;

  void Start();
  void Stop();
  siblings::SiblingServices& services() { return services_; }
  // The mails the stand-in accepted, oldest first.
  std::vector<web::Json> Mails() const;

 private:
  siblings::Options options_;
  siblings::SiblingServices services_;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_API_SOLICITACOES_REQUEST_FIXTURE_H
