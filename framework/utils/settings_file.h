// The settings file "setup.json", read and checked in one place.
//
// The module reads its settings file when it starts (load_module_settings): a file whose text is
// not JSON, that holds JSON other than an object, or that gives a setting the module reads a
// value of the wrong type stops the start with one SettingsError naming the file, the line and
// column, and the setting. Every reader of the module's settings takes the object from here
// (module_settings); its text is parsed and checked again only when it changed, so an edit takes
// effect at the next read, and an edit that breaks it makes those reads fail with the same error
// instead of reading as empty.
//
// The settings checked, each may also be missing or null (the reader's default):
//   text (a string or a number; not an object or an array): "urlBase", "urlBaseExterna",
//     "urlDremolix", "urlYorbek", "urlGom", "urlPortalServicos", "portaRegistroApi",
//     "portaServidorAssinatura", "diretorioWebextension", and every "servidor…", "porta…",
//     "banco…" of the connection targets;
//   a host name (a string): "hostLocal", "hostSimplesNacional", "hostPush", "hostNuvrad",
//     "hostQuarvale", "hostDremolixHomologacao", "hostGomHomologacao";
//   whole milliseconds above 0: "timeoutConexaoHttp", "timeoutHttp", "timeoutConexaoBanco",
//     "timeoutComandoBanco" (at most a day);
//   a whole number from 0 to 255: "chaveSenhaEmail"; from 1 to 10000 (or its digits as text):
//     every "conexoes…";
//   an array of strings: "origensPermitidas".
// Other members are ignored.
//
// Thread-safe: the kept object is shared and never changed; a reader holds its own reference.
#ifndef QXB_FRAMEWORK_UTILS_SETTINGS_FILE_H
#define QXB_FRAMEWORK_UTILS_SETTINGS_FILE_H

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/web/http.h"

namespace qxb {

// A settings file that cannot be used: "<path>:<line>:<column>: <what is wrong>", where the
// position is that of the setting (or of the first character the JSON parser refused; lines and
// columns count from 1, columns in characters). It names the setting and the form it needs, never
// its value: some settings are secrets ("chaveSenhaEmail").
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `text`, the content of the file at `path` (named in the errors), and checks the
// settings above. Answers the object; throws SettingsError.
web::Json parse_settings(const std::string& path, const std::string& text);

// The module's settings file (TIOUtils::GetSetupDirectory), read and checked now; the object is
// kept for module_settings. Throws std::runtime_error "<path> not found" when there is no file,
// SettingsError when it cannot be used. Called once when the module starts.
void load_module_settings();

// The module's settings as the file holds them now (checked again when its text changed since the
// last read). Throws as load_module_settings does.
std::shared_ptr<const web::Json> module_settings();

// The same, but an empty object when there is no file.
std::shared_ptr<const web::Json> module_settings_or_empty();

}  // namespace qxb

#endif
