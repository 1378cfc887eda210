/*
 * Checks parse_settings: which texts it accepts, and for each rejected one an error starting with
 * the file path, line and column that names the setting without ever quoting a value. error_of
 * turns the thrown SettingsError into its message, and each case gives only the start that message
 * must have.
 */
#include "framework/utils/settings_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qxb {
namespace {

// The error of a text, or nullopt when it is accepted.
std::optional<std::string> error_of(const std::string& text) {
  try {
    // The path appears only in error messages; the text is parsed as given.
    parse_settings("/opt/qxb/files/setup.json", text);
    return std::nullopt;
  } catch (const SettingsError& error) {
    return error.what();
  }
}

struct Case {
  std::string name;
  std::string text;
  std::optional<std::string> error;  // its start, or nullopt when the text is accepted
};

TEST(SettingsFileTest, NamesTheFileTheLineTheColumnAndTheSetting) {
  const std::vector<Case> cases = {
      {"sound", "{\n  \"urlBase\": \"http://int\",\n  \"timeoutHttp\": 3000\n}", std::nullopt},
      {"nulls keep the defaults", R"({"urlBase": null, "timeoutHttp": null, "conexoesQxb": null})",
       std::nullopt},
      {"unknown members are ignored", R"({"minhaChave": [1, {"a": 2}]})", std::nullopt},
      {"numbers are text", R"({"urlBase": 42, "portaQxb": 3050, "conexoesQxb": "8"})",
       std::nullopt},
      {"missing comma",
       "{\n  \"urlBase\": \"http://int\"\n  \"urlBaseExterna\": \"https://ext\"\n}",
       "/opt/qxb/files/setup.json:3:"},
      {"trailing comma", "{\n  \"urlBase\": \"x\",\n}", "/opt/qxb/files/setup.json:3:1: not JSON"},
      {"empty file", "", "/opt/qxb/files/setup.json:1:1: not JSON"},
      {"not an object", "\n  [1, 2]",
       "/opt/qxb/files/setup.json:2:3: the settings must be a JSON object"},
      {"a timeout as text", "{\"urlBase\": \"x\",\n   \"timeoutHttp\": \"3000\"}",
       "/opt/qxb/files/setup.json:2:4: the setting \"timeoutHttp\" must be a whole number of "
       "milliseconds above 0"},
      {"a timeout of 0", R"({"timeoutConexaoHttp": 0})",
       "/opt/qxb/files/setup.json:1:2: the setting \"timeoutConexaoHttp\""},
      {"a base as an object", R"({"urlBase": {"x": 1}})",
       "/opt/qxb/files/setup.json:1:2: the setting \"urlBase\" must be text"},
      {"a server as an array", R"({"servidorPzx": ["a"]})",
       "/opt/qxb/files/setup.json:1:2: the setting \"servidorPzx\" must be text"},
      {"a host as a number", R"({"hostPush": 1})",
       "/opt/qxb/files/setup.json:1:2: the setting \"hostPush\" must be a host name"},
      {"a key past 255", R"({"chaveSenhaEmail": 256})",
       "/opt/qxb/files/setup.json:1:2: the setting \"chaveSenhaEmail\""},
      {"a pool of none", R"({"conexoesQxb": "0"})",
       "/opt/qxb/files/setup.json:1:2: the setting \"conexoesQxb\""},
      {"origins not all text", R"({"origensPermitidas": ["http://a", 2]})",
       "/opt/qxb/files/setup.json:1:2: the setting \"origensPermitidas\""},
      // Columns count characters, not bytes: "ç" is one.
      {"after accented text", "{\"diretório\": \"ç\", \"timeoutHttp\": true}",
       "/opt/qxb/files/setup.json:1:20: the setting \"timeoutHttp\""},
      // A member nested in another is not a setting.
      {"nested", R"({"outro": {"timeoutHttp": "x"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto error = error_of(c.text);
    if (!c.error) {
      EXPECT_EQ(error, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(error) << c.name;
    // Only the start of the message is compared, so wording after the setting's name may change
    // without breaking a case.
    EXPECT_EQ(error->substr(0, c.error->size()), *c.error) << c.name << ": " << *error;
  }
}

// Some settings are secrets: an error names the setting, never its value or a part of it.
TEST(SettingsFileTest, NeverShowsAValue) {
  // The value appears as a number, as text, glued to invalid JSON and as a string with a raw
  // newline, so both the setting checks and the syntax errors are covered.
  for (const std::string& text :
       {std::string(R"({"chaveSenhaEmail": 318})"), std::string(R"({"chaveSenhaEmail": "318"})"),
        std::string(R"({"chaveSenhaEmail": 318x})"),
        std::string("{\"chaveSenhaEmail\": \"318\n\"}")}) {
    const auto error = error_of(text);
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->find("318"), std::string::npos) << *error;
    EXPECT_NE(error->find("chaveSenhaEmail"), std::string::npos) << *error;
  }
}

TEST(SettingsFileTest, ANotJsonErrorNamesTheSettingBeforeIt) {
  const auto error =
      error_of("{\n  \"urlBase\": \"http://int\"\n  \"urlBaseExterna\": \"https://ext\"\n}");
  ASSERT_TRUE(error);
  // A syntax error names the last setting read before it, and the message fits on a single line.
  EXPECT_NE(error->find("after the setting \"urlBase\""), std::string::npos) << *error;
  EXPECT_EQ(error->find('\n'), std::string::npos) << "one line: " << *error;
}

}  // namespace
}  // namespace qxb
