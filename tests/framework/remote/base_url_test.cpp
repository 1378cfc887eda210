/*
 * Tests how TBaseURL builds service addresses from a settings file that each case writes through
 * write_setup. Configured forms join urlBase, or urlBaseExterna when the flag is false, with a
 * service path. Own keys return their value with a trailing slash, and fixed hosts may be
 * overridden by settings. When SetLoadedLibrary(false) is set, most forms answer localhost with a
 * port per service. The settings file is read again on each call, and read errors name the file,
 * line and column.
 */
#include "framework/remote/Base.URL.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/remote/Anonymous.Access.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/settings_file.h"
#include "tests/framework/remote/setup_file.h"

namespace qxb {
namespace {

using testing::remove_setup;
using testing::write_setup;

// The entry runs only after the case's settings are written, so it reads that case's file.
struct UrlCase {
  std::string name;
  std::string setup;
  std::function<std::string()> entry;
  std::string expected;
};

class BaseURLTest : public ::testing::Test {
 protected:
  // The loaded-library flag is shared static state, so it is reset here; otherwise the stand-alone
  // test would change the answers of later tests. The settings file is removed as well.
  void TearDown() override {
    TBaseURL::SetLoadedLibrary(true);
    remove_setup();
  }

  // Cases run in order on one file that each case overwrites.
  static void Check(const std::vector<UrlCase>& cases) {
    for (const auto& c : cases) {
      write_setup(c.setup);
      EXPECT_EQ(c.entry(), c.expected) << c.name;
    }
  }
};

// The internal base has a port and no trailing slash, and the external one has a slash, so the
// cases show the slash being added only when missing.
constexpr const char* kBoth = R"({"urlBase": "http://int:8080", "urlBaseExterna": "https://ext/"})";

// A missing or null urlBase gives an empty base, leaving only the path. A number is used as its
// text.
TEST_F(BaseURLTest, ConfiguredFormsAppendTheServicePathToTheBase) {
  Check({
      {"no trailing slash", kBoth, [] { return TBaseURL::Auth(true, false); },
       "http://int:8080/api/auth/"},
      {"trailing slash", R"({"urlBase": "http://int/"})",
       [] { return TBaseURL::Auth(true, false); }, "http://int/api/auth/"},
      {"external", kBoth, [] { return TBaseURL::Auth(false, false); }, "https://ext/api/auth/"},
      {"logo external", kBoth, [] { return TBaseURL::FluxoLogo(false); },
       "https://ext/fluxo/img/logo.png"},
      {"logo internal", kBoth, [] { return TBaseURL::FluxoLogo(true); },
       "http://int:8080/fluxo/img/logo.png"},
      {"email", kBoth, [] { return TBaseURL::Email(true); }, "http://int:8080/api/notification/"},
      {"no urlBase", R"({"urlBaseExterna": "https://ext"})", [] { return TBaseURL::Email(true); },
       "/api/notification/"},
      {"null urlBase", R"({"urlBase": null})", [] { return TBaseURL::Auth(true, false); },
       "/api/auth/"},
      {"number urlBase", R"({"urlBase": 42})", [] { return TBaseURL::Arquivo(true); },
       "42/api/files/"},
      {"pzx", kBoth, [] { return TBaseURL::ValorAdicionado(true); },
       "http://int:8080/api/pzx/valoradicionado/"},
      {"reports", kBoth, [] { return TBaseURL::Report(false); }, "https://ext/api/pzx/reports/"},
      {"boletos", kBoth, [] { return TBaseURL::RegistroAPI(true); },
       "http://int:8080/api/registro/boletos/"},
      {"signature", kBoth, [] { return TBaseURL::Signature(true); },
       "http://int:8080/api/signature/"},
      {"vorn", kBoth, [] { return TBaseURL::VORNCompras(true); },
       "http://int:8080/vorn_compras/vorn_compras.dll/"},
      {"agendamento", kBoth, [] { return TBaseURL::Agendamento(true); },
       "http://int:8080/api/agendamentos/"},
  });
}

// A settings file that cannot be used fails the entries that read it, naming where, instead of
// reading as one that holds no key; an edit that mends it holds at the next call.
TEST_F(BaseURLTest, ABrokenSettingsFileFailsNamingTheLineAndColumn) {
  write_setup("{\n  \"urlBase\": \"http://int\"\n  \"urlBaseExterna\": \"https://ext\"\n}");
  try {
    TBaseURL::Auth(true, false);
    ADD_FAILURE() << "a file that is not JSON answered";
  } catch (const SettingsError& error) {
    EXPECT_NE(std::string(error.what()).find("setup.json:3:"), std::string::npos) << error.what();
  }
  // The fixed file is read on the next call, with nothing cached from the failure.
  write_setup(kBoth);
  EXPECT_EQ(TBaseURL::Auth(true, false), "http://int:8080/api/auth/");
}

// A missing key yields only "/".
TEST_F(BaseURLTest, OwnKeysAnswerTheirValueWithASlash) {
  const std::string setup =
      R"({"urlDremolix": "https://d", "urlYorbek": "https://y/", "urlGom": "https://g",
          "urlPortalServicos": "https://p"})";
  Check({
      {"dremolix", setup, [] { return TBaseURL::Dremolix(); }, "https://d/"},
      {"yorbek", setup, [] { return TBaseURL::Yorbek(); }, "https://y/"},
      {"gom", setup, [] { return TBaseURL::GOM(); }, "https://g/"},
      {"portal", setup, [] { return TBaseURL::PortalServicos(); }, "https://p/"},
      {"dremolix missing", "{}", [] { return TBaseURL::Dremolix(); }, "/"},
      {"portal missing", "{}", [] { return TBaseURL::PortalServicos(); }, "/"},
  });
}

// These hosts need no settings key, but hostPush replaces the push host. A top-level array does
// not raise here, unlike the configured forms.
TEST_F(BaseURLTest, FixedAddressesUseTheBuiltInOrConfiguredHost) {
  Check({
      {"simples internal", "{}", [] { return TBaseURL::SimplesNacional(true); },
       "https://simplesnacional.quarvale.example/api/"},
      {"simples external", "{}", [] { return TBaseURL::SimplesNacional(false); },
       "https://simplesnacional.quarvale.example/api/"},
      {"push", "{}", [] { return TBaseURL::Push(); }, "https://push.quarvale.example/push/"},
      {"nuvrad", "{}", [] { return TBaseURL::Nuvrad(); },
       "https://nuvrad.quarvale.example/api/nuvrad/"},
      {"quarvale", "{}", [] { return TBaseURL::Quarvale(); }, "https://api.quarvale.example/api/"},
      {"push override", R"({"hostPush": "push.city.example"})", [] { return TBaseURL::Push(); },
       "https://push.city.example/push/"},
      {"broken file", "[1]", [] { return TBaseURL::Quarvale(); },
       "https://api.quarvale.example/api/"},
  });
  // With no settings file at all, the built-in push host still answers.
  remove_setup();
  EXPECT_EQ(TBaseURL::Push(), "https://push.quarvale.example/push/");
}

// The second argument of Auth forces the configured form. Port settings override the default port
// whether written as a number or as text, hostLocal replaces localhost, and two of the own-key
// forms switch to fixed staging hosts.
TEST_F(BaseURLTest, StandAloneFormsAnswerTheLocalMachine) {
  TBaseURL::SetLoadedLibrary(false);
  Check({
      {"auth", kBoth, [] { return TBaseURL::Auth(true, false); },
       "http://localhost:8301/quarvale/api/"},
      {"auth forced", kBoth, [] { return TBaseURL::Auth(true, true); },
       "http://int:8080/api/auth/"},
      {"email", kBoth, [] { return TBaseURL::Email(true); }, "http://localhost:8315/quarvale/api/"},
      {"principal", kBoth, [] { return TBaseURL::Principal(true); },
       "http://localhost:8098/api/pzx/principal/"},
      {"vorn contas", kBoth, [] { return TBaseURL::VORNContas(true); }, "http://localhost:8503/"},
      {"signature port", R"({"portaServidorAssinatura": 9100})",
       [] { return TBaseURL::Signature(true); }, "http://localhost:9100/"},
      {"signature default", "{}", [] { return TBaseURL::Signature(true); },
       "http://localhost:8108/"},
      {"boletos port", R"({"portaRegistroApi": "9200"})",
       [] { return TBaseURL::RegistroAPI(true); }, "http://localhost:9200/"},
      {"local host override", R"({"hostLocal": "10.0.0.5"})", [] { return TBaseURL::Fluxo(true); },
       "http://10.0.0.5:2103/quarvale/api/"},
      {"dremolix staging", "{}", [] { return TBaseURL::Dremolix(); },
       "https://homologacao.dremolix.example/"},
      {"gom staging", "{}", [] { return TBaseURL::GOM(); }, "https://homologacao.gom.example/"},
      {"yorbek", R"({"urlYorbek": "https://y"})", [] { return TBaseURL::Yorbek(); }, "https://y/"},
  });
}

// A missing file raises a runtime_error naming the setup path. A member holding an object, or a
// top-level array, raises SettingsError with its line and column.
TEST_F(BaseURLTest, SettingsThatCannotBeReadRaise) {
  remove_setup();
  try {
    TBaseURL::Auth(true, false);
    ADD_FAILURE() << "no settings file, no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), TIOUtils::GetSetupDirectory() + " not found");
  }
  // The settings file's check names the member a text is read from when it holds an object.
  write_setup(R"({"urlBase": {"host": "x"}})");
  try {
    TBaseURL::Auth(true, false);
    ADD_FAILURE() << "an object member read as text";
  } catch (const SettingsError& error) {
    EXPECT_EQ(error.what(),
              TIOUtils::GetSetupDirectory() + ":1:2: the setting \"urlBase\" must be text");
  }
  // Both bases are read on every call: a bad external base spoils an internal address too.
  write_setup(R"({"urlBase": "http://int", "urlBaseExterna": []})");
  // Both bases are read on every call, so a bad external base spoils this internal address too.
  EXPECT_THROW(TBaseURL::Auth(true, false), SettingsError);
  write_setup("[]");
  try {
    TBaseURL::Auth(true, false);
    ADD_FAILURE() << "an array read as the settings";
  } catch (const SettingsError& error) {
    EXPECT_EQ(error.what(),
              TIOUtils::GetSetupDirectory() + ":1:1: the settings must be a JSON object");
  }
}

// "anonymous" is appended to the base. A base holding lowercase "https" anywhere, even in its
// path, gets no unsecure flag; an upper-case scheme gets it. A blank base falls back to the
// configured internal auth address.
TEST_F(BaseURLTest, AnonymousRequestAsksForUnsecureAccessOnlyWithoutHttps) {
  write_setup(kBoth);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://auth/api/auth/", "https://auth/api/auth/anonymous"},
      {"http://auth/https/api/auth/", "http://auth/https/api/auth/anonymous"},
      {"http://auth/api/auth/", "http://auth/api/auth/anonymous?unsecure=S"},
      {"HTTPS://auth/api/auth/", "HTTPS://auth/api/auth/anonymous?unsecure=S"},
      {"  ", "http://int:8080/api/auth/anonymous?unsecure=S"},
  };
  for (const auto& [base, url] : cases) {
    EXPECT_EQ(TAnonymousAccess::GetAnonymousRequest(base)->FullURL(), url) << base;
  }
}

}  // namespace
}  // namespace qxb
