/*
 * Defines every connection target as one row of a static table and turns a row into a pooled
 * definition of the data layer. Each target class picks its row by name in its constructor;
 * ConnectionDefName asks the connection manager to add the definition when missing, with a builder
 * that reads server, port and database from the row's settings source, turns them into definition
 * lines and appends the pool concurrency and the call timeout. Some targets override the name or
 * the settings, or register from their settings at once through RegisterReadingFirst. The factory
 * hands out new target objects, and two reports scan the table: which targets the module settings
 * configure, and which password variables are empty for a target that has a server.
 */
#include "framework/data/Connection.Factory.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/Utils.TextFile.h"
#include "framework/utils/settings_file.h"
#include "framework/utils/text_utils.h"

namespace qxb {

namespace {

using Source = TargetDefinition::Source;

// The base row: source keeps TargetDefinition's default value; from_module_setup and from_ini
// overwrite it, plain from_setup rows keep it.
TargetDefinition from_setup(std::string name, std::string target, SettingsKeys keys,
                            std::string user, std::string charset) {
  TargetDefinition d;
  d.name = std::move(name);
  d.target = std::move(target);
  d.keys = std::move(keys);
  d.user = std::move(user);
  d.charset = std::move(charset);
  return d;
}

TargetDefinition from_module_setup(std::string name, std::string target, SettingsKeys keys,
                                   std::string user, std::string charset) {
  TargetDefinition d = from_setup(std::move(name), std::move(target), std::move(keys),
                                  std::move(user), std::move(charset));
  d.source = Source::ModuleSetupFile;
  return d;
}

TargetDefinition from_ini(std::string name, std::string target, std::string ini_file) {
  // Ini rows have no settings keys and always log in as SYSDBA with utf8; server, port and
  // database come from the named ini file beside the module.
  TargetDefinition d = from_setup(std::move(name), std::move(target), {}, "SYSDBA", "utf8");
  d.source = Source::IniFile;
  d.ini_file = std::move(ini_file);
  return d;
}

TargetDefinition with_dialect3(TargetDefinition d) {
  d.dialect3 = true;
  return d;
}

// The pool's concurrency, when the settings file gives one for the target (the data layer's
// default otherwise: the processors of this machine), and the bound of each call to the server.
void add_concurrency(const TargetDefinition& d, db::DefinitionLines& lines) {
  // Ini and postgres rows get neither a concurrency nor a timeout line; the others read the setup
  // directory for SetupFile and the module's setup.json otherwise.
  if (d.source == Source::IniFile || d.postgres) return;
  std::string path = d.source == Source::SetupFile ? TIOUtils::GetSetupDirectory()
                                                   : TIOUtils::GetApplicationPath() + "setup.json";
  // A count of zero or less adds no line and leaves the pool at the data layer's default; a count
  // of 8 adds "POOL_Concurrency=8".
  if (long n = read_json_concurrency(path, d.keys); n > 0)
    lines.push_back("POOL_Concurrency=" + std::to_string(n));
  // The timeout line is always added for these rows, with whatever read_json_call_timeout returns.
  lines.push_back("CommandTimeout=" + std::to_string(read_json_call_timeout(path)));
}

TargetDefinition postgres(TargetDefinition d) {
  d.postgres = true;
  return d;
}

// Every definition of the targets, by its table name.
const std::vector<TargetDefinition>& definitions() {
  // Looked up by the first column with an exact comparison, so KWF_Pooled and KWF_POOLED are
  // distinct rows. Several rows share a target (KWFLEGACY, LZD) and so share its password while
  // reading different settings keys.
  static const std::vector<TargetDefinition> table = {
      from_setup("QXB_Pooled", "QXB", {"servidorQxb", "portaQxb", "bancoQxb"}, "KDWQXB", "WIN1252"),
      from_setup("PZX_Pooled", "PZX", {"servidorPzx", "portaPzx", "bancoPzx"}, "KDWPZX", "utf8"),
      from_setup("CONTROLE_FLUXO_POOLED", "FLUXO", {"servidorFluxo", "portaFluxo", "bancoFluxo"},
                 "KDWPZX", "utf8"),
      from_setup("Email_Pooled", "EMAIL", {"servidorEmail", "portaEmail", "bancoEmail"}, "KDWPZX",
                 "utf8"),
      from_setup("Agendamento_Pooled", "AGENDAMENTO",
                 {"servidorAgendamento", "portaAgendamento", "bancoAgendamento"}, "KDWPZX", "utf8"),
      from_setup("Arquivo_Pooled", "ARQUIVO", {"servidorArquivo", "portaArquivo", "bancoArquivo"},
                 "KDWANEXOS", "win1252"),
      from_setup("GOM_Pooled", "GOM", {"servidorGom", "portaGom", "bancoGom"}, "SYSDBA", "utf8"),
      from_setup("KWF_Pooled", "KWF", {"servidorKWF", "portaKWF", "bancoKWF"}, "KDWKWF", "utf8"),
      from_setup("KWF_POOLED", "KWFLEGACY",
                 {"servidorKwfLegacy", "portaKwfLegacy", "bancoKwfLegacy"}, "KDWVORN8", "NONE"),
      from_setup("SYSTEM_POOLED", "KWFLEGACY", {"servidorLogKwf", "portaLogKwf", "bancoLogKwf"},
                 "KDWVORN8", "NONE"),
      from_setup("LZD_POOLED", "LZD", {"servidorLzd", "portaLzd", "bancoLzd"}, "KDWVORN8", "NONE"),
      from_setup("ZUQ_FOTOS_POOLED", "LZD", {"servidorAnxLzd", "portaAnxLzd", "bancoAnxLzd"},
                 "KDWVORN8", "NONE"),
      from_setup("LZD_SYSTEM_POOLED", "LZD", {"servidorLogLzd", "portaLogLzd", "bancoLogLzd"},
                 "KDWVORN8", "NONE"),
      with_dialect3(from_setup("VORN_Pooled_", "VORN", {"servidorVorn", "portaVorn", "bancoVorn"},
                               "KDWVORN8", "WIN1252")),
      with_dialect3(from_setup("NUVRAD_Pooled_", "VORNNUVRAD",
                               {"servidorVornNuvrad", "portaVornNuvrad", "bancoVornNuvrad"},
                               "KDWVORN8", "WIN1252")),
      from_module_setup("Simples_Nacional_Pooled", "SIMPLESNACIONAL",
                        {"servidorSimplesNacional", "portaSimplesNacional", "bancoSimplesNacional"},
                        "QUARVALE", "utf8"),
      from_ini("T_ARVENISCO_POOLED", "TARVENISCO", "tarvenisco.ini"),
      from_ini("PUSH_NOTIFICATION", "PUSHNOTIFICATION", "pushnotification.ini"),
      from_setup("WhatsApp_Pooled", "WHATSAPP",
                 {"servidorWhatsapp", "portaWhatsapp", "bancoWhatsapp"}, "SYSDBA", "utf8"),
      from_setup("Quarvale_Hub_Pooled", "QUARVALEHUB",
                 {"servidorQuarvaleHub", "portaQuarvaleHub", "bancoQuarvaleHub"}, "SYSDBA", "utf8"),
      from_setup("INTEGRADOR_Pooled", "INTEGRADOR",
                 {"servidorIntegrador", "portaIntegrador", "bancoIntegrador"}, "SYSDBA", "utf8"),
      postgres(
          from_module_setup("DadosPublicos_Pooled", "DADOSPUBLICOS",
                            {"servidorDadosPublicos", "portaDadosPublicos", "bancoDadosPublicos"},
                            "postgres", "utf8")),
  };
  return table;
}

const TargetDefinition& definition(std::string_view name) {
  // A linear scan over the table, which the function-local static builds once, on first use.
  for (const TargetDefinition& d : definitions()) {
    if (d.name == name) return d;
  }
  // A name absent from the table is raised as logic_error from the target's constructor, before
  // any settings are read.
  throw std::logic_error("no connection definition " + std::string(name));
}

}  // namespace

TConnectionTarget::TConnectionTarget(TargetDefinition definition)
    : definition_(std::move(definition)) {}

// ConnectionDefName runs first, so the definition exists before the connection names it; if it
// throws, no connection is made.
std::unique_ptr<db::Connection> TConnectionTarget::NewConnection() {
  return std::make_unique<db::Connection>(ConnectionDefName());
}

std::string TConnectionTarget::ConnectionDefName() {
  std::string name = DefinitionName();
  // The builder runs only when the name is missing, so the settings source is read at most once
  // per definition name; it captures this so the concrete target's LoadSettings and
  // DefinitionLines overrides are the ones used.
  db::ConnectionManager::Instance().AddIfMissing(name, [this] {
    TConnectionSettings settings;
    LoadSettings(settings);
    db::DefinitionLines lines = DefinitionLines(settings);
    add_concurrency(definition_, lines);
    return lines;
  });
  return name;
}

void TConnectionTarget::LoadSettings(TConnectionSettings& settings) {
  // Charset is never copied: the character set comes from the row, not from the settings source.
  TConnectionSettings read = ReadSettings(definition_);
  settings.Server = read.Server;
  settings.Port = read.Port;
  settings.Database = read.Database;
}

TConnectionSettings TConnectionTarget::ReadSettings(const TargetDefinition& definition) {
  // Each source picks both file and reader: the shared setup JSON, the setup.json beside the
  // module, or the row's ini file beside the module.
  switch (definition.source) {
    case Source::SetupFile:
      return read_json_settings(TIOUtils::GetSetupDirectory(), definition.keys);
    case Source::ModuleSetupFile:
      return read_json_settings(TIOUtils::GetApplicationPath() + "setup.json", definition.keys);
    case Source::IniFile:
      return read_ini_settings(TIOUtils::GetApplicationPath() + definition.ini_file);
  }
  // Reached only for a source value outside the three enumerators.
  throw std::logic_error("unknown settings source");
}

db::DefinitionLines TConnectionTarget::DefinitionLines(const TConnectionSettings& settings) const {
  return LinesOf(definition_, settings);
}

db::DefinitionLines TConnectionTarget::LinesOf(const TargetDefinition& d,
                                               const TConnectionSettings& settings) {
  // Postgres rows differ in driver, in a pool of 100 instead of 1000 and in having no Protocol
  // line; every row is pooled with cleanup and expiry timeouts of 60000.
  db::DefinitionLines lines = {
      d.postgres ? "DriverID=PG" : "DriverID=FB",
      "Server=" + settings.Server,
      "Port=" + settings.Port,
      "Database=" + settings.Database,
      "User_Name=" + d.user,
      "Password=" + target_password(d.target),
      "Pooled=True",
      d.postgres ? "POOL_MaximumItems=100" : "POOL_MaximumItems=1000",
      "POOL_CleanupTimeout=60000",
      "POOL_ExpireTimeout=60000",
  };
  if (!d.postgres) lines.push_back("Protocol=TCPIP");
  // Always the row's own set, e.g. "WIN1252" for QXB_Pooled and "NONE" for the legacy rows.
  lines.push_back("CharacterSet=" + d.charset);
  // Only the two rows wrapped by with_dialect3 add this line.
  if (d.dialect3) lines.push_back("SQLDialect=3");
  // Named with a login that the server refuses, so that a changed password is found at once.
  lines.push_back("PasswordSource=" + target_password_variable(d.target));
  return lines;
}

// Reads the settings and builds the lines before asking the manager, so the source is read on
// every call even when the name is already registered; it uses the row's own name and the static
// reader, so DefinitionName and LoadSettings overrides play no part.
std::string TConnectionTarget::RegisterReadingFirst(const TargetDefinition& definition) {
  TConnectionSettings settings = ReadSettings(definition);
  db::DefinitionLines lines = LinesOf(definition, settings);
  add_concurrency(definition, lines);
  db::ConnectionManager::Instance().AddIfMissing(definition.name, lines);
  return definition.name;
}

TNamedConnectionTarget::TNamedConnectionTarget(TargetDefinition definition,
                                               std::string connection_name)
    : TConnectionTarget(std::move(definition)), FConnectionName(std::move(connection_name)) {}

std::string TNamedConnectionTarget::DefinitionName() const {
  // A blank connection name falls back to the row's name; any other name gives a separate
  // definition built from the same row.
  return text::is_blank(FConnectionName) ? Definition().name : FConnectionName;
}

TConnectionQXB::TConnectionQXB() : TConnectionTarget(definition("QXB_Pooled")) {}

TConnectionPZX::TConnectionPZX() : TConnectionTarget(definition("PZX_Pooled")) {}

TConnectionFluxo::TConnectionFluxo(const std::string& AConnectionName)
    : TNamedConnectionTarget(definition("CONTROLE_FLUXO_POOLED"), AConnectionName) {}

TConnectionEmail::TConnectionEmail() : TConnectionTarget(definition("Email_Pooled")) {}

TConnectionAgendamento::TConnectionAgendamento()
    : TConnectionTarget(definition("Agendamento_Pooled")) {}

TConnectionArquivo::TConnectionArquivo(const std::string& AConnectionName)
    : TNamedConnectionTarget(definition("Arquivo_Pooled"), AConnectionName) {}

TConnectionGOM::TConnectionGOM(const std::string& AConnectionName)
    : TNamedConnectionTarget(definition("GOM_Pooled"), AConnectionName) {}

TConnectionKWF::TConnectionKWF(const std::string& AConnectionName)
    : TNamedConnectionTarget(definition("KWF_Pooled"), AConnectionName) {}

TConnectionKWFLegacy::TConnectionKWFLegacy() : TConnectionTarget(definition("KWF_POOLED")) {}

// Registers at once from its settings instead of through the lazy builder; the log definition
// below uses another row of the same target, so it shares the password but reads the log keys.
std::string TConnectionKWFLegacy::ConnectionDefName() { return RegisterReadingFirst(Definition()); }

std::string TConnectionKWFLegacy::ConnectionDefNameLog() {
  return RegisterReadingFirst(definition("SYSTEM_POOLED"));
}

TConnectionLZD::TConnectionLZD() : TConnectionTarget(definition("LZD_POOLED")) {}

// Each of the three LZD methods registers its own row, all of them under the LZD target.
std::string TConnectionLZD::ConnectionDefName() { return RegisterReadingFirst(Definition()); }

std::string TConnectionLZD::ConnectionDefNameAnexos() {
  return RegisterReadingFirst(definition("ZUQ_FOTOS_POOLED"));
}

std::string TConnectionLZD::ConnectionDefNameLog() {
  return RegisterReadingFirst(definition("LZD_SYSTEM_POOLED"));
}

TConnectionVORN::TConnectionVORN() : TConnectionTarget(definition("VORN_Pooled_")) {}

void TConnectionVORN::LoadSettings(TConnectionSettings& settings) {
  TConnectionTarget::LoadSettings(settings);
  // The database from the settings is rewritten with Exercicio, and DefinitionName derives from
  // Exercicio too, so each Exercicio gets its own definition name and database.
  settings.Database = vorn_database_path(settings.Database, Exercicio);
}

std::string TConnectionVORN::DefinitionName() const { return vorn_definition_name(Exercicio); }

TConnectionVORNNuvrad::TConnectionVORNNuvrad() : TConnectionTarget(definition("NUVRAD_Pooled_")) {}

TConnectionSimplesNacional::TConnectionSimplesNacional()
    : TConnectionTarget(definition("Simples_Nacional_Pooled")) {}

TConnectionTarvenisco::TConnectionTarvenisco()
    : TConnectionTarget(definition("T_ARVENISCO_POOLED")) {}

TConnectionPushNotification::TConnectionPushNotification()
    : TConnectionTarget(definition("PUSH_NOTIFICATION")) {}

TConnectionWhatsApp::TConnectionWhatsApp() : TConnectionTarget(definition("WhatsApp_Pooled")) {}

TConnectionQuarvaleHub::TConnectionQuarvaleHub()
    : TConnectionTarget(definition("Quarvale_Hub_Pooled")) {}

TConnectionIntegrador::TConnectionIntegrador()
    : TConnectionTarget(definition("INTEGRADOR_Pooled")) {}

void TConnectionIntegrador::LoadSettings(TConnectionSettings& settings) {
  // A missing file keeps its own " not found" error; only reading its keys is guarded.
  require_settings_file(TIOUtils::GetSetupDirectory());
  try {
    TConnectionTarget::LoadSettings(settings);
  } catch (const std::exception&) {
    // Any std::exception from reading the keys is replaced by this one message; the original text
    // is dropped.
    throw std::runtime_error(
        "O arquivo setup.json não está configurado corretamente com os dados para acesso a base "
        "de dados de empresas");
  }
}

TConnectionDadosPublicos::TConnectionDadosPublicos()
    : TConnectionTarget(definition("DadosPublicos_Pooled")) {}

// Each factory call returns a new target object; the definitions they register are shared
// process-wide by name.
TConnectionFactory::Ptr TConnectionFactory::QXB() { return std::make_shared<TConnectionQXB>(); }
TConnectionFactory::Ptr TConnectionFactory::PZX() { return std::make_shared<TConnectionPZX>(); }
TConnectionFactory::Ptr TConnectionFactory::Fluxo(const std::string& AConnectionName) {
  return std::make_shared<TConnectionFluxo>(AConnectionName);
}
TConnectionFactory::Ptr TConnectionFactory::Email() { return std::make_shared<TConnectionEmail>(); }
TConnectionFactory::Ptr TConnectionFactory::Agendamento() {
  return std::make_shared<TConnectionAgendamento>();
}
TConnectionFactory::Ptr TConnectionFactory::Arquivo(const std::string& AConnectionName) {
  return std::make_shared<TConnectionArquivo>(AConnectionName);
}
TConnectionFactory::Ptr TConnectionFactory::GOM(const std::string& AConnectionName) {
  return std::make_shared<TConnectionGOM>(AConnectionName);
}
TConnectionFactory::Ptr TConnectionFactory::KWF(const std::string& AConnectionName) {
  return std::make_shared<TConnectionKWF>(AConnectionName);
}
TConnectionFactory::Ptr TConnectionFactory::KWFLegacy() {
  return std::make_shared<TConnectionKWFLegacy>();
}
TConnectionFactory::Ptr TConnectionFactory::LZD() { return std::make_shared<TConnectionLZD>(); }
TConnectionFactory::Ptr TConnectionFactory::VORN(const std::string& AExercicio) {
  // Exercicio is set after construction and must be in place before ConnectionDefName, since both
  // the name and the database path are derived from it.
  auto target = std::make_shared<TConnectionVORN>();
  target->Exercicio = AExercicio;
  return target;
}
TConnectionFactory::Ptr TConnectionFactory::VORN(const std::string& ADatabase,
                                                 const std::string& AExercicio,
                                                 const std::string& APort) {
  auto target = std::make_shared<TConnectionVORN>();
  target->Database = ADatabase;
  target->Exercicio = AExercicio;
  target->Port = APort;
  return target;
}
TConnectionFactory::Ptr TConnectionFactory::VORNNuvrad() {
  return std::make_shared<TConnectionVORNNuvrad>();
}
TConnectionFactory::Ptr TConnectionFactory::SimplesNacional() {
  return std::make_shared<TConnectionSimplesNacional>();
}
TConnectionFactory::Ptr TConnectionFactory::Tarvenisco() {
  return std::make_shared<TConnectionTarvenisco>();
}
TConnectionFactory::Ptr TConnectionFactory::PushNotification() {
  return std::make_shared<TConnectionPushNotification>();
}
TConnectionFactory::Ptr TConnectionFactory::WhatsApp() {
  return std::make_shared<TConnectionWhatsApp>();
}
TConnectionFactory::Ptr TConnectionFactory::QuarvaleHub() {
  return std::make_shared<TConnectionQuarvaleHub>();
}
TConnectionFactory::Ptr TConnectionFactory::Integrador() {
  return std::make_shared<TConnectionIntegrador>();
}
TConnectionFactory::Ptr TConnectionFactory::DadosPublicos() {
  return std::make_shared<TConnectionDadosPublicos>();
}
// A connection with an empty definition name, not bound to any target's definition.
std::unique_ptr<db::Connection> TConnectionFactory::New() {
  return std::make_unique<db::Connection>(std::string());
}

std::vector<TConnectionFactory::ConfiguredTarget> TConnectionFactory::Configured() {
  // The targets the report may list, each with a maker; the lambdas call the makers that take an
  // optional name with their default argument, which a plain function pointer cannot carry.
  static const std::vector<std::pair<const char*, Ptr (*)()>> fixed = {
      {"QXB_Pooled", QXB},
      {"PZX_Pooled", PZX},
      {"CONTROLE_FLUXO_POOLED", [] { return Fluxo(); }},
      {"Email_Pooled", Email},
      {"Agendamento_Pooled", Agendamento},
      {"Arquivo_Pooled", [] { return Arquivo(); }},
      {"GOM_Pooled", [] { return GOM(); }},
      {"KWF_Pooled", [] { return KWF(); }},
      {"KWF_POOLED", KWFLegacy},
      {"LZD_POOLED", LZD},
      {"WhatsApp_Pooled", WhatsApp},
      {"Quarvale_Hub_Pooled", QuarvaleHub},
      {"INTEGRADOR_Pooled", Integrador},
  };
  // A key absent from the module settings reads as empty text.
  const auto setup = module_settings();
  auto text_of = [&](const std::string& key) {
    return setup->contains(key) ? settings_member_text(*setup, key) : std::string();
  };
  std::vector<ConfiguredTarget> configured;
  for (const auto& [name, make] : fixed) {
    const TargetDefinition& d = definition(name);
    // A target counts as configured only when its database key is non-blank; the server is only
    // reported as a flag, e.g. bancoPzx set without servidorPzx lists PZX_Pooled with the flag
    // false.
    if (text::is_blank(text_of(d.keys.database))) continue;
    configured.push_back({d.name, d.keys, target_password_variable(d.target),
                          !text::is_blank(text_of(d.keys.server)), make()});
  }
  return configured;
}

std::vector<TConnectionFactory::UnsetPassword> TConnectionFactory::UnsetPasswords() {
  // The settings object of each setup.json, read once; none when missing or not JSON.
  auto read_object = [](const std::string& path) -> std::optional<web::Json> {
    try {
      require_settings_file(path);
      return TJSONObjectHelper::Parse(read_settings_text(path));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // Both files are read once before the scan, so each row looks up its server in an already parsed
  // object.
  const std::optional<web::Json> setup = read_object(TIOUtils::GetSetupDirectory());
  const std::optional<web::Json> module_setup =
      read_object(TIOUtils::GetApplicationPath() + "setup.json");
  auto server_of = [&](const TargetDefinition& d) -> std::string {
    // Ini rows read their own file; a missing or unreadable one counts as no server.
    if (d.source == Source::IniFile) {
      try {
        return read_ini_settings(TIOUtils::GetApplicationPath() + d.ini_file).Server;
      } catch (const std::exception&) {
        return "";
      }
    }
    const std::optional<web::Json>& object = d.source == Source::SetupFile ? setup : module_setup;
    // A missing file, a non-object or an absent key counts as no server.
    if (!object || !object->is_object() || !object->contains(d.keys.server)) return "";
    return settings_member_text(*object, d.keys.server);
  };
  std::vector<UnsetPassword> unset;
  for (const TargetDefinition& d : definitions()) {
    const std::string variable = target_password_variable(d.target);
    if (!target_password(d.target).empty() || text::is_blank(server_of(d))) continue;
    bool named = false;
    // Rows that share a target share one variable, e.g. the three LZD rows; only the first such
    // row in table order is reported, with its ini file or server key.
    for (const UnsetPassword& u : unset) named = named || u.variable == variable;
    if (!named)
      unset.push_back({variable, d.source == Source::IniFile ? d.ini_file : d.keys.server});
  }
  return unset;
}

}  // namespace qxb
