/*
 * Tests the mail sender against scratch sibling services that stand in for the auth and
 * notification endpoints. The fixture empties the logs directory and writes a settings file whose
 * urlBase points at those services, so sending with empty addresses resolves there. Sending is
 * checked for the exact JSON it posts, the ids it gets back, and the anonymous-cookie call. Each
 * failed exchange must append exactly one stamped line to log-email.txt and make Send answer
 * false, even with many senders at once.
 */
#include "framework/remote/Quarvale.Email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/utils/Utils.IOUtils.h"
#include "tests/framework/remote/setup_file.h"
#include "tools/siblings/siblings.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;
using siblings::Behaviour;
using ::testing::StartsWith;

// A missing file leaves the stream failed, so getline stops at once and the result is empty rather
// than an error.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of a log line after its "dd/mm/yyyy hh:mm:ss: " stamp; "" when the stamp is wrong.
std::string logged_text(const std::string& line) {
  // A template of 21 characters: each '0' must be a digit in the line and every other character
  // must match exactly. For example, a valid stamp followed by "GET anonymous: (503) busy" yields
  // just that text.
  const std::string shape = "00/00/0000 00:00:00: ";
  if (line.size() < shape.size()) return {};
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast matters because std::isdigit on a negative char, such as a byte of an accented
    // letter, is undefined.
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return {};
  }
  return line.substr(shape.size());
}

// Every field is set so the serialization test sees all members, and the password is distinctive
// enough to search for in the log later.
TQuarvaleEmail sample_mail() {
  TQuarvaleEmail mail;
  mail.AddEmailTo("gestor@prefeitura.example");
  mail.SetUsername("smtp-user");
  mail.SetBody("<p>Olá</p>");
  mail.SetFrom("portal@prefeitura.example");
  mail.SetFromName("Portal do Servidor");
  mail.SetSubject("Solicitação de férias");
  mail.SetPort(587);
  mail.SetAuthenticate(true);
  mail.SetSSL(false);
  mail.SetPassword("smtp-secret");
  mail.SetHost("smtp.prefeitura.example");
  mail.SetOrigem("QXB");
  mail.SetReferencia("FER-1");
  return mail;
}

class EmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from an empty logs directory lets each test count log lines exactly.
    fs::remove_all(logs_);
    // The settings file carries only urlBase, so Send("", "") must fall back to the scratch
    // services' address.
    testing::write_setup(R"({"urlBase": ")" + services_->base_url() + R"("})");
  }
  void TearDown() override { testing::remove_setup(); }

  std::string Auth() const { return services_->base_url() + "api/auth/"; }
  std::string Notification() const { return services_->base_url() + "api/notification/"; }
  std::vector<std::string> LogLines() const { return read_lines(logs_ / "log-email.txt"); }

  siblings::ScratchServices services_{"qxb-email"};
  fs::path logs_ = fs::path(TIOUtils::GetApplicationPath()) / "logs";
};

// The expected dump fixes key order to the order of the setters. Empty strings are omitted, but
// port, authenticate and ssl appear even on a bare mail, as 0 and false.
TEST(EmailJsonTest, MembersInOrderWithTheirTypesAndWithoutEmptyOnes) {
  EXPECT_EQ(sample_mail().ToJson().dump(),
            R"({"to":[{"email_emt":"gestor@prefeitura.example"}],"username_eml":"smtp-user",)"
            R"("body_eml":"<p>Olá</p>","from_eml":"portal@prefeitura.example",)"
            R"("from_name_eml":"Portal do Servidor","subject_eml":"Solicitação de férias",)"
            R"("port_eml":587,"authenticate_eml":true,"ssl_eml":false,)"
            R"("password_eml":"smtp-secret","host_eml":"smtp.prefeitura.example",)"
            R"("origem_eml":"QXB","referencia_eml":"FER-1"})");

  TQuarvaleEmail bare;
  bare.AddAnexo(7, "holerite.pdf");
  // An attachment with an empty description keeps its id but drops the descricao_anx key.
  bare.AddAnexo(8, "");
  EXPECT_EQ(bare.ToJson().dump(),
            R"({"anexos":[{"id_arq_anx":7,"descricao_anx":"holerite.pdf"},{"id_arq_anx":8}],)"
            R"("port_eml":0,"authenticate_eml":false,"ssl_eml":false})");
}

TEST_F(EmailTest, SendHandsTheMailOverWithTheAnonymousCookie) {
  TQuarvaleEmail first = sample_mail();
  ASSERT_TRUE(first.Send(Auth(), Notification()));
  // The ids 1 and 2 come from the scratch services, counting mails in the order they arrive.
  EXPECT_EQ(first.Id(), 1);
  TQuarvaleEmail second = sample_mail();
  ASSERT_TRUE(second.Send("", ""));  // the addresses of the settings file
  EXPECT_EQ(second.Id(), 2);

  const auto mails = services_.Mails();
  ASSERT_EQ(mails.size(), 2u);
  // The posted body must equal ToJson exactly, so anything Send adds or drops would show here.
  EXPECT_EQ(mails[0].dump(), sample_mail().ToJson().dump());
  const auto calls = services_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The first call, which fetches the anonymous cookie, is expected to carry unsecure set to "S".
  EXPECT_EQ(calls[0].at("unsecure"), "S");
  // A fully successful send writes no log file at all.
  EXPECT_FALSE(fs::exists(logs_ / "log-email.txt"));
}

TEST_F(EmailTest, EveryFailedExchangeLogsOneLineAndAnswersFalse) {
  struct Case {
    std::string name;
    std::string resource;
    Behaviour behaviour;
    std::string line;  // expected text, or its start when it ends with "*"
  };
  const std::vector<Case> cases = {
      {"anonymous refused",
       siblings::kAnonymous,
       {200, "nope", "text/plain"},
       "GET anonymous: (200) nope"},
      {"mail refused",
       siblings::kEmails,
       {500, R"({"error":"smtp"})"},
       R"(POST emails: (500) {"error":"smtp"})"},
      {"no id", siblings::kEmails, {201, R"({"id":3})"}, "Exception: *"},
      {"not JSON", siblings::kEmails, {201, "created"}, "Exception: *"},
  };
  // Behaviours are reset per case so a failure set by the previous case cannot leak into this one.
  for (const auto& c : cases) {
    services_->ResetBehaviours();
    services_->SetBehaviour(c.resource, c.behaviour);
    TQuarvaleEmail mail = sample_mail();
    EXPECT_FALSE(mail.Send(Auth(), Notification())) << c.name;
    const auto lines = LogLines();
    ASSERT_FALSE(lines.empty()) << c.name;
    // A trailing '*' means a prefix match, because the text of a caught exception is not fixed.
    if (c.line.back() == '*') {
      EXPECT_THAT(logged_text(lines.back()), StartsWith(c.line.substr(0, c.line.size() - 1)))
          << c.name;
    } else {
      EXPECT_EQ(logged_text(lines.back()), c.line) << c.name;
    }
  }
  // One line per case proves that no failure logged twice or silently.
  EXPECT_EQ(LogLines().size(), cases.size());
  // The SMTP password must never reach the log, whatever failed.
  for (const auto& line : LogLines()) EXPECT_EQ(line.find("smtp-secret"), std::string::npos);

  // With the services stopped, the connection itself fails and is logged as an exception.
  services_->Stop();
  TQuarvaleEmail mail = sample_mail();
  EXPECT_FALSE(mail.Send(Auth(), Notification()));
  EXPECT_THAT(logged_text(LogLines().back()), StartsWith("Exception: Failed to connect"));
}

// Fifty threads each fail at the anonymous call. Exactly 50 well-stamped lines show that
// concurrent appends are neither lost nor interleaved.
TEST_F(EmailTest, ConcurrentSendersLoseNoLogLine) {
  services_->SetBehaviour(siblings::kAnonymous, {503, "busy", "text/plain"});
  std::vector<std::thread> senders;
  for (int i = 0; i < 50; ++i) {
    senders.emplace_back([this] {
      TQuarvaleEmail mail = sample_mail();
      mail.Send(Auth(), Notification());
    });
  }
  for (auto& sender : senders) sender.join();
  const auto lines = LogLines();
  EXPECT_EQ(lines.size(), 50u);
  for (const auto& line : lines) EXPECT_EQ(logged_text(line), "GET anonymous: (503) busy");
}

TEST_F(EmailTest, AMissingSettingsFileIsLoggedWhenTheDefaultsAreNeeded) {
  // Without the settings file, empty addresses cannot be resolved, and the missing path is named
  // in the log.
  testing::remove_setup();
  TQuarvaleEmail mail = sample_mail();
  EXPECT_FALSE(mail.Send("", ""));
  EXPECT_EQ(logged_text(LogLines().back()),
            "Exception: " + TIOUtils::GetSetupDirectory() + " not found");
}

}  // namespace
}  // namespace qxb
