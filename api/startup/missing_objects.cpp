/*
 * Turns a database error into a sentence naming the portal's own object that is missing and the
 * command that adds it. named_object reads the error's arguments for an unknown table, column or
 * sequence, or for a permission refused on a table. It records what is missing and looks the
 * object up in kPortalObjects, so only listed objects yield a sentence. missing_object_sentence
 * maps the object's database to a title and a settings suffix through kDatabases.
 * MissingObjectReporter then keeps a set of keys under a mutex, so each database-and-object pair
 * is named once per reporter.
 */
#include "api/startup/missing_objects.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "framework/utils/Utils.IOUtils.h"
#include "platform/db/error.h"

namespace qxb {
namespace {

struct PortalObject {
  const char* database;
  const char* kind;
  // For a column entry, name is the column and table is the table it belongs to; nothing here
  // reads table for other kinds.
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

const PortalObject* find_object(std::string_view kind, const std::string& name) {
  // A linear search that returns the first entry whose kind and name match exactly, case included.
  for (const PortalObject& object : kPortalObjects) {
    if (kind == object.kind && name == object.name) return &object;
  }
  return nullptr;
}

// The first text argument the error has from `code` on, "" when it has none.
std::string named_by(const db::DbError& error, long code, size_t index = 0) {
  const std::vector<std::string> arguments = error.arguments_from(code);
  // An index past the arguments gives "", which callers read as "not this kind of error".
  return index < arguments.size() ? arguments[index] : std::string();
}

// The portal's object that the error names, with what is missing of it.
const PortalObject* named_object(const db::DbError& error, std::string& missing) {
  // The checks run in order (table, column, sequence, permission), and the first one with a
  // non-empty argument decides, even when its lookup finds nothing.
  if (std::string table = named_by(error, db::kTableUnknown); !table.empty()) {
    missing = "the table " + table;
    return find_object("table", table);
  }
  if (std::string column = named_by(error, db::kColumnUnknown); !column.empty()) {
    // A qualified "T.C" keeps "C"; an argument with no dot keeps its whole text, since npos + 1 is
    // 0.
    column = column.substr(column.find('.') + 1);
    for (const PortalObject& object : kPortalObjects) {
      // Only the column's name is matched, so the first listed column with that name wins, and its
      // table comes from the list, not from the error.
      if (std::string_view("column") == object.kind && column == object.name) {
        missing = "the column " + std::string(object.table) + "." + column;
        return &object;
      }
    }
    return nullptr;
  }
  if (std::string sequence = named_by(error, db::kSequenceUnknown); !sequence.empty()) {
    missing = "the sequence " + sequence;
    return find_object("sequence", sequence);
  }
  // Its arguments: the access, the kind of object, the object.
  if (named_by(error, db::kNoPermission, 1) == "TABLE") {
    const std::string table = named_by(error, db::kNoPermission, 2);
    missing = "the module user's rights on the table " + table;
    return find_object("table", table);
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> missing_object_sentence(const db::DbError& error,
                                                   const std::string& update_command,
                                                   std::string* key) {
  std::string missing;
  const PortalObject* object = named_object(error, missing);
  if (!object) return std::nullopt;
  // The first entry is the fallback when the object's database is not among kDatabases.
  const DatabaseNames* names = &kDatabases[0];
  for (const DatabaseNames& candidate : kDatabases) {
    if (std::string_view(candidate.database) == object->database) names = &candidate;
  }
  // The key joins the database and what is missing, for example "qxb: the table T", so the same
  // object in two databases counts twice.
  if (key) *key = std::string(object->database) + ": " + missing;
  const std::string suffix = names->suffix;
  return std::string(names->title) + " lacks " + missing + " of the portal's own: add it with " +
         update_command + " " + object->database + " DATABASE --server HOST/PORT, DATABASE, " +
         "HOST and PORT being banco" + suffix + ", servidor" + suffix + " and porta" + suffix +
         " of files/setup.json (as the database's owner or SYSDBA; README.md, \"Bring up to "
         "date\")";
}

std::optional<std::string> MissingObjectReporter::FirstSentence(const std::exception& error) {
  // Any exception other than a DbError gets no sentence.
  const auto* db_error = dynamic_cast<const db::DbError*>(&error);
  if (!db_error) return std::nullopt;
  std::string key;
  std::optional<std::string> sentence = missing_object_sentence(*db_error, update_command_, &key);
  if (!sentence) return std::nullopt;
  // The lookup runs unlocked; only the set is guarded, and a failed insert means the key was
  // already reported.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reported_.insert(key).second) return std::nullopt;
  return sentence;
}

std::string installed_update_command() {
  // lexically_normal folds ".." without touching the disk: an application path of "/opt/qxb/bin/"
  // gives "/opt/qxb/db/update-db.sh".
  return (std::filesystem::path(TIOUtils::GetApplicationPath()) / ".." / "db" / "update-db.sh")
      .lexically_normal()
      .string();
}

}  // namespace qxb
