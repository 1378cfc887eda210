/*
 * Reads the module's settings file, parses it as JSON and checks each top-level member against a
 * table of rules. It keeps the last text and its parsed object, so an unchanged file is not parsed
 * again. parse_settings turns parser errors and rule failures into SettingsError messages
 * positioned by top_level_members and position. read_module_settings finds the file, decodes it
 * with read_settings_text and serves the kept object under kept_mutex, and the three public
 * readers all go through it.
 */
#include "framework/utils/settings_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/Utils.TextFile.h"

namespace qxb {
namespace {

using web::Json;

// Where a top-level member's name begins in the text, for the errors that name it.
struct MemberAt {
  std::string name;
  size_t offset;
};

// The members of the top-level object in the order written, found by a scan that follows
// strings and nesting only; the text is known to be JSON when it runs, except for the parse
// error's hint, where a scan that stops early is good enough.
std::vector<MemberAt> top_level_members(const std::string& text) {
  std::vector<MemberAt> members;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets are counted only outside strings, since the string scan below skips every quoted
    // text; depth 1 is the inside of the top-level object.
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c != '"') continue;
    const size_t start = i;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      // A backslash skips the character it escapes, so an escaped quote does not end the string.
      if (text[i] == '\\') ++i;
    }
    size_t next = i + 1;
    while (next < text.size() && std::string_view(" \t\r\n").find(text[next]) != std::string::npos)
      ++next;
    // Only a string followed by a colon at depth 1 is a member name; values and the names inside
    // nested objects are skipped.
    if (depth != 1 || next >= text.size() || text[next] != ':') continue;
    try {
      // The quoted text is parsed as a JSON string so that its escapes are decoded; when that
      // fails, the raw characters between the quotes stand instead.
      members.push_back({Json::parse(text.substr(start, i + 1 - start)).get<std::string>(), start});
    } catch (const Json::exception&) {
      members.push_back({text.substr(start + 1, i - start - 1), start});
    }
  }
  return members;
}

std::string position(const std::string& path, const std::string& text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = 1;
  for (size_t i = line_start; i < offset; ++i) {
    // UTF-8 continuation bytes (10xxxxxx) add no column, so columns count characters: in the line
    // "é:" the colon is at column 2.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

bool is_text(const Json& value) { return !value.is_object() && !value.is_array(); }

bool is_whole_in(const Json& value, int64_t min, int64_t max) {
  return value.is_number_integer() && value.get<int64_t>() >= min && value.get<int64_t>() <= max;
}

bool is_digits_in(const Json& value, int64_t min, int64_t max) {
  if (is_whole_in(value, min, max)) return true;
  if (!value.is_string()) return false;
  const auto& digits = value.get_ref<const std::string&>();
  // Allowing at most six digits keeps std::stoll far from overflow, since the largest accepted
  // text is 999999.
  if (digits.empty() || digits.size() > 6 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int64_t n = std::stoll(digits);
  return n >= min && n <= max;
}

struct Rule {
  const char* name;
  bool prefix;  // the rule holds for every member whose name begins with `name`
  bool (*valid)(const Json&);
  const char* expected;
};

// rule_for searches this table in order, so the first match wins. The exact "portaRegistroApi"
// comes before the prefix rule "porta", which would also match it.
const std::array<Rule, 26>& rules() {
  static const std::array<Rule, 26> table = {{
      {"urlBase", false, is_text, "text"},
      {"urlBaseExterna", false, is_text, "text"},
      {"urlDremolix", false, is_text, "text"},
      {"urlYorbek", false, is_text, "text"},
      {"urlGom", false, is_text, "text"},
      {"urlPortalServicos", false, is_text, "text"},
      {"portaRegistroApi", false, is_text, "text"},
      {"portaServidorAssinatura", false, is_text, "text"},
      {"diretorioWebextension", false, is_text, "text"},
      {"servidor", true, is_text, "text"},
      {"porta", true, is_text, "text"},
      {"banco", true, is_text, "text"},
      {"hostLocal", false, [](const Json& v) { return v.is_string(); }, "a host name"},
      {"hostSimplesNacional", false, [](const Json& v) { return v.is_string(); }, "a host name"},
      {"hostPush", false, [](const Json& v) { return v.is_string(); }, "a host name"},
      {"hostNuvrad", false, [](const Json& v) { return v.is_string(); }, "a host name"},
      {"hostQuarvale", false, [](const Json& v) { return v.is_string(); }, "a host name"},
      {"hostDremolixHomologacao", false, [](const Json& v) { return v.is_string(); },
       "a host name"},
      {"hostGomHomologacao", false, [](const Json& v) { return v.is_string(); }, "a host name"},
      {"timeoutConexaoHttp", false, [](const Json& v) { return is_whole_in(v, 1, INT64_MAX); },
       "a whole number of milliseconds above 0"},
      {"timeoutHttp", false, [](const Json& v) { return is_whole_in(v, 1, INT64_MAX); },
       "a whole number of milliseconds above 0"},
      {"timeoutConexaoBanco", false, [](const Json& v) { return is_whole_in(v, 1, INT64_MAX); },
       "a whole number of milliseconds above 0"},
      {"timeoutComandoBanco", false, [](const Json& v) { return is_whole_in(v, 1, 86400000); },
       "a whole number of milliseconds from 1 to 86400000"},
      {"chaveSenhaEmail", false, [](const Json& v) { return is_whole_in(v, 0, 255); },
       "a whole number from 0 to 255"},
      {"conexoes", true, [](const Json& v) { return is_digits_in(v, 1, 10000); },
       "a whole number from 1 to 10000"},
      {"origensPermitidas", false,
       [](const Json& v) {
         if (!v.is_array()) return false;
         for (const Json& origin : v) {
           if (!origin.is_string()) return false;
         }
         return true;
       },
       "an array of origins (strings)"},
  }};
  return table;
}

const Rule* rule_for(const std::string& name) {
  for (const Rule& rule : rules()) {
    if (rule.prefix ? name.rfind(rule.name, 0) == 0 : name == rule.name) return &rule;
  }
  return nullptr;
}

// The parser's reason without its prefix, its own position (bytes, not characters) and the text
// it last read, which may be part of a secret.
std::string parse_reason(const Json::parse_error& error) {
  std::string reason = error.what();
  const auto column = reason.find(", column ");
  // Everything up to the ": " after the parser's column is cut, which removes its prefix and
  // position; without a column, the first ": " is used.
  const auto colon = reason.find(": ", column == std::string::npos ? 0 : column);
  if (colon != std::string::npos) reason.erase(0, colon + 2);
  const auto read = reason.find("; last read: ");
  if (read != std::string::npos) {
    const auto expected = reason.find("; expected ", read);
    // The last-read part is removed up to the next "; expected" clause, or to the end when there
    // is none.
    reason.erase(read, expected == std::string::npos ? std::string::npos : expected - read);
  }
  return reason;
}

// The last text read and its object: a text that did not change is not parsed again.
struct Kept {
  std::string path;
  std::string text;
  std::shared_ptr<const Json> settings;
};

std::mutex kept_mutex;
Kept kept;

std::shared_ptr<const Json> read_module_settings(bool missing_is_empty) {
  const std::string path = TIOUtils::GetSetupDirectory();
  std::error_code ec;
  // An error from is_regular_file counts as no file, since ec absorbs it instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) {
    // A missing file yields a fresh empty object that is not kept.
    if (missing_is_empty) return std::make_shared<const Json>(Json::object());
    throw std::runtime_error(path + " not found");
  }
  std::string text = read_settings_text(path);
  std::lock_guard lock(kept_mutex);
  // The cache is keyed on the path and the full text, so any edit is parsed again. Parsing runs
  // under the lock, so a reader that was waiting then finds the new object already kept.
  if (kept.settings && kept.path == path && kept.text == text) return kept.settings;
  auto settings = std::make_shared<const Json>(parse_settings(path, text));
  // This is reached only when parsing succeeded. A broken file leaves the previous text kept, so
  // every later read parses it again and throws again.
  kept = {path, std::move(text), settings};
  return settings;
}

}  // namespace

Json parse_settings(const std::string& path, const std::string& text) {
  Json settings;
  try {
    settings = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // error.byte counts from 1, so one less is the offset of the refused character, and 0 is used
    // when byte is 0.
    const size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    std::string after;
    // Only the text before the error is scanned, and the loop keeps the last member found there,
    // so the hint names the setting written just before the refused character.
    for (const MemberAt& member : top_level_members(text.substr(0, offset))) {
      after = ", after the setting \"" + member.name + "\"";
    }
    throw SettingsError(position(path, text, offset) + "not JSON (" + parse_reason(error) + ")" +
                        after);
  }
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (!settings.is_object()) {
    throw SettingsError(position(path, text, first) + "the settings must be a JSON object");
  }
  for (const MemberAt& member : top_level_members(text)) {
    const Rule* rule = rule_for(member.name);
    const Json& value = settings.at(member.name);
    // Members without a rule, and null values, pass; a rule is checked only for a present,
    // non-null value.
    if (!rule || value.is_null() || rule->valid(value)) continue;
    throw SettingsError(position(path, text, member.offset) + "the setting \"" + member.name +
                        "\" must be " + rule->expected);
  }
  return settings;
}

// The result is dropped, leaving the check and the kept object for module_settings.
void load_module_settings() { read_module_settings(false); }

std::shared_ptr<const Json> module_settings() { return read_module_settings(false); }

std::shared_ptr<const Json> module_settings_or_empty() { return read_module_settings(true); }

}  // namespace qxb
