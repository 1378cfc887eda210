#include "api/startup/missing_objects.h"

#include <filesystem>
#include <string_view>

#include "framework/utils/Utils.IOUtils.h"
#include "platform/db/error.h"
#include "platform/web/access_log.h"

namespace qxb {
namespace {

struct PortalObject {
  const char* database;
  const char* kind;
  const char* name;
  const char* table;
};

// What db/update-db.sh --objects lists for each database, made by the build from db/.
constexpr PortalObject kPortalObjects[] = {
#include "api/startup/portal_objects.inc"
};

struct DatabaseNames {
  const char* database;
  const char* title;
  const char* suffix;
};

constexpr DatabaseNames kDatabases[] = {
    {"qxb", "the payroll database", "Qxb"},
    {"pzx", "the server-process records' database", "Pzx"},
    {"fluxo", "the workflow database", "Fluxo"},
};

// The line after `marker` in the driver's text, without the dash that the engine puts before each
// line after the first; "" when there is none.
std::string line_after(std::string_view text, std::string_view marker) {
  const size_t at = text.find(marker);
  if (at == std::string_view::npos || at + marker.size() >= text.size() ||
      text[at + marker.size()] != '\n') {
    return {};
  }
  std::string_view rest = text.substr(at + marker.size() + 1);
  if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  return std::string(rest.substr(0, rest.find('\n')));
}

// The word after `before` and up to `after` ("generator X is not defined"), "" when absent.
std::string word_between(std::string_view text, std::string_view before, std::string_view after) {
  const size_t at = text.find(before);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at + before.size());
  const size_t end = rest.find(after);
  if (end == std::string_view::npos || rest.substr(0, end).find_first_of(" \n") != rest.npos) {
    return {};
  }
  return std::string(rest.substr(0, end));
}

// The word after `before` ("no permission for INSERT access to TABLE X"), "" when absent.
std::string word_after(std::string_view text, std::string_view before) {
  const size_t at = text.find(before);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at + before.size());
  return std::string(rest.substr(0, rest.find_first_of(" \n")));
}

const PortalObject* find_object(std::string_view kind, const std::string& name) {
  for (const PortalObject& object : kPortalObjects) {
    if (kind == object.kind && name == object.name) return &object;
  }
  return nullptr;
}

// The portal's object that the text names, with what is missing of it.
const PortalObject* named_object(const std::string& text, std::string& missing) {
  if (std::string table = line_after(text, "Table unknown"); !table.empty()) {
    missing = "the table " + table;
    return find_object("table", table);
  }
  if (std::string column = line_after(text, "Column unknown"); !column.empty()) {
    column = column.substr(column.find('.') + 1);
    for (const PortalObject& object : kPortalObjects) {
      if (std::string_view("column") == object.kind && column == object.name) {
        missing = "the column " + std::string(object.table) + "." + column;
        return &object;
      }
    }
    return nullptr;
  }
  if (std::string sequence = word_between(text, "generator ", " is not defined");
      !sequence.empty()) {
    missing = "the sequence " + sequence;
    return find_object("sequence", sequence);
  }
  if (std::string table = word_after(text, " access to TABLE "); !table.empty()) {
    missing = "the module user's rights on the table " + table;
    return find_object("table", table);
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> missing_object_sentence(const std::string& error_text,
                                                   const std::string& update_command,
                                                   std::string* key) {
  std::string missing;
  const PortalObject* object = named_object(error_text, missing);
  if (!object) return std::nullopt;
  const DatabaseNames* names = &kDatabases[0];
  for (const DatabaseNames& candidate : kDatabases) {
    if (std::string_view(candidate.database) == object->database) names = &candidate;
  }
  if (key) *key = std::string(object->database) + ": " + missing;
  const std::string suffix = names->suffix;
  return std::string(names->title) + " lacks " + missing + " of the portal's own: add it with " +
         update_command + " " + object->database + " DATABASE --server HOST/PORT, DATABASE, " +
         "HOST and PORT being banco" + suffix + ", servidor" + suffix + " and porta" + suffix +
         " of files/setup.json (as the database's owner or SYSDBA; README.md, \"Bring up to "
         "date\")";
}

void MissingObjectReporter::Report(const web::Request& request, const std::exception& error) {
  if (!dynamic_cast<const db::DbError*>(&error)) return;
  std::string key;
  const std::optional<std::string> sentence =
      missing_object_sentence(error.what(), update_command_, &key);
  if (!sentence) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reported_.insert(key).second) return;
  }
  std::fprintf(out_, "qxb: %s %s failed: %s: %s\n", web::EscapeLogText(request.method).c_str(),
               web::EscapeLogText(request.path).c_str(), web::EscapeLogText(*sentence).c_str(),
               web::EscapeLogText(error.what()).c_str());
  std::fflush(out_);
}

std::string installed_update_command() {
  return (std::filesystem::path(TIOUtils::GetApplicationPath()) / ".." / "db" / "update-db.sh")
      .lexically_normal()
      .string();
}

}  // namespace qxb
