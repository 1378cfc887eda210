// The connection targets of the framework library and TConnectionFactory, which makes them.
//
// Every target registers its pooled definition with the data layer's connection manager on its
// first ConnectionDefName() in the process, from the setup.json that TIOUtils::GetSetupDirectory()
// names (two targets: the setup.json in the module's folder; two others: an INI file there), and
// afterwards only answers the name. The password of a target is the environment variable
// QXB_DB_PASSWORD_<TARGET> (QXB_DB_PASSWORD_QXB, ..._FLUXO, ..._KWFLEGACY); it goes into the
// definition's lines only and is never logged or answered; the variable's name is the
// definition's PasswordSource, named on standard error when the server refuses the login.
//
// The small target classes share one header and source instead of one pair per target unit.
// Thread-safety: targets may be used from any thread; the test for an existing definition and
// its registration are one step under the connection manager's process-wide lock.
#ifndef QXB_FRAMEWORK_DATA_CONNECTION_FACTORY_H
#define QXB_FRAMEWORK_DATA_CONNECTION_FACTORY_H

#include <memory>
#include <string>
#include <vector>

#include "framework/data/Connection.Factory.Intf.h"
#include "framework/data/connection_settings.h"
#include "platform/db/manager.h"

namespace qxb {

// What a target registers: its definition name, settings source and fixed lines.
struct TargetDefinition {
  enum class Source { SetupFile, ModuleSetupFile, IniFile };
  std::string name;    // the definition's name
  std::string target;  // the <TARGET> of its password variable
  Source source = Source::SetupFile;
  SettingsKeys keys;     // setup.json members (Source::SetupFile, ModuleSetupFile)
  std::string ini_file;  // file name in the module's folder (Source::IniFile)
  std::string user;
  std::string charset;
  bool dialect3 = false;  // adds "SQLDialect=3"
  bool postgres = false;  // the PostgreSQL lines ("DriverID=PG")
};

// The shared behaviour of the targets; each target class only fixes its definition.
class TConnectionTarget : public IConnection {
 public:
  std::unique_ptr<db::Connection> NewConnection() override;
  std::string ConnectionDefName() override;
  void LoadSettings(TConnectionSettings& settings) override;

  // The lines the definition is registered with (password included), from `settings`.
  db::DefinitionLines DefinitionLines(const TConnectionSettings& settings) const;

 protected:
  explicit TConnectionTarget(TargetDefinition definition);
  const TargetDefinition& Definition() const { return definition_; }
  // The name registered and answered; the table's name unless a target overrides it.
  virtual std::string DefinitionName() const { return definition_.name; }
  static db::DefinitionLines LinesOf(const TargetDefinition& definition,
                                     const TConnectionSettings& settings);
  // The settings of `definition`, read from its source.
  static TConnectionSettings ReadSettings(const TargetDefinition& definition);
  // Reads the settings of `definition` now, then registers it unless the manager has its name;
  // returns the name. For the targets that read their settings on every call.
  std::string RegisterReadingFirst(const TargetDefinition& definition);

 private:
  TargetDefinition definition_;
};

// A target whose definition name a caller may replace (Fluxo, Arquivo, GOM, KWF): a name that
// is not blank after trimming is used as given, untrimmed.
class TNamedConnectionTarget : public TConnectionTarget {
 public:
  const std::string& ConnectionName() const { return FConnectionName; }

 protected:
  TNamedConnectionTarget(TargetDefinition definition, std::string connection_name);
  std::string DefinitionName() const override;

 private:
  std::string FConnectionName;
};

class TConnectionQXB : public TConnectionTarget {
 public:
  TConnectionQXB();
};

class TConnectionPZX : public TConnectionTarget {
 public:
  TConnectionPZX();
};

class TConnectionFluxo : public TNamedConnectionTarget {
 public:
  explicit TConnectionFluxo(const std::string& AConnectionName);
};

class TConnectionEmail : public TConnectionTarget {
 public:
  TConnectionEmail();
};

class TConnectionAgendamento : public TConnectionTarget {
 public:
  TConnectionAgendamento();
};

class TConnectionArquivo : public TNamedConnectionTarget {
 public:
  explicit TConnectionArquivo(const std::string& AConnectionName);
};

class TConnectionGOM : public TNamedConnectionTarget {
 public:
  explicit TConnectionGOM(const std::string& AConnectionName);
};

class TConnectionKWF : public TNamedConnectionTarget {
 public:
  explicit TConnectionKWF(const std::string& AConnectionName);
};

// Two definitions; the settings file is read on every call, so a missing file fails even when
// the definition exists.
class TConnectionKWFLegacy : public TConnectionTarget {
 public:
  TConnectionKWFLegacy();
  std::string ConnectionDefName() override;
  // The log database's definition "SYSTEM_POOLED".
  std::string ConnectionDefNameLog();
};

// Three definitions, read like TConnectionKWFLegacy's.
class TConnectionLZD : public TConnectionTarget {
 public:
  TConnectionLZD();
  std::string ConnectionDefName() override;
  // The attachments database's definition "ZUQ_FOTOS_POOLED".
  std::string ConnectionDefNameAnexos();
  // The log database's definition "LZD_SYSTEM_POOLED".
  std::string ConnectionDefNameLog();
};

// One definition per exercise year, on the year's database file under "bancoVorn". Database and
// Port, set by the three-argument factory function, are kept but do not enter the definition.
class TConnectionVORN : public TConnectionTarget {
 public:
  TConnectionVORN();
  void LoadSettings(TConnectionSettings& settings) override;

  std::string Database;
  std::string Exercicio;
  std::string Port;

 protected:
  std::string DefinitionName() const override;
};

class TConnectionVORNNuvrad : public TConnectionTarget {
 public:
  TConnectionVORNNuvrad();
};

class TConnectionSimplesNacional : public TConnectionTarget {
 public:
  TConnectionSimplesNacional();
};

class TConnectionTarvenisco : public TConnectionTarget {
 public:
  TConnectionTarvenisco();
};

class TConnectionPushNotification : public TConnectionTarget {
 public:
  TConnectionPushNotification();
};

class TConnectionWhatsApp : public TConnectionTarget {
 public:
  TConnectionWhatsApp();
};

class TConnectionQuarvaleHub : public TConnectionTarget {
 public:
  TConnectionQuarvaleHub();
};

// Any failure to read its keys from a file that exists ends in its own message.
class TConnectionIntegrador : public TConnectionTarget {
 public:
  TConnectionIntegrador();
  void LoadSettings(TConnectionSettings& settings) override;
};

// PostgreSQL: the module links no PostgreSQL driver, so its connections cannot open.
class TConnectionDadosPublicos : public TConnectionTarget {
 public:
  TConnectionDadosPublicos();
};

// Factory functions: each makes a new target object and hands it out; no state of its own.
class TConnectionFactory {
 public:
  using Ptr = std::shared_ptr<IConnection>;
  static Ptr QXB();
  static Ptr PZX();
  static Ptr Fluxo(const std::string& AConnectionName = "");
  static Ptr Email();
  static Ptr Agendamento();
  static Ptr Arquivo(const std::string& AConnectionName = "");
  static Ptr GOM(const std::string& AConnectionName = "");
  static Ptr KWF(const std::string& AConnectionName = "");
  static Ptr KWFLegacy();
  static Ptr LZD();
  static Ptr VORN(const std::string& AExercicio);
  static Ptr VORN(const std::string& ADatabase, const std::string& AExercicio,
                  const std::string& APort);
  static Ptr VORNNuvrad();
  static Ptr SimplesNacional();
  static Ptr Tarvenisco();
  static Ptr PushNotification();
  static Ptr WhatsApp();
  static Ptr QuarvaleHub();
  static Ptr Integrador();
  static Ptr DadosPublicos();
  // A new connection with no definition at all; the caller configures and owns it.
  static std::unique_ptr<db::Connection> New();

  // A password variable that a target needs and the process lacks (unset or empty), with the
  // setting that names the target's server ("servidorPzx", "tarvenisco.ini").
  struct UnsetPassword {
    std::string variable;
    std::string setting;
  };
  // The password variables lacking for the targets whose settings name a database server (the
  // server member of their setup.json, "Server" of their INI file, not blank; a blank server is
  // the embedded engine, which takes none), each variable once. A settings source that is missing
  // or unreadable names none. Reads the settings sources only; opens no connection.
  static std::vector<UnsetPassword> UnsetPasswords();

  // A target whose database the module's settings file names: what the settings check and the
  // readiness of the module attach to.
  struct ConfiguredTarget {
    std::string definition;  // the definition's name
    SettingsKeys keys;       // its setup.json members
    std::string password_variable;
    bool server_named = false;  // a server, not the embedded engine: the password is needed
    Ptr target;
  };
  // The targets of the module's setup.json (those with fixed definitions) whose database member is
  // present and not blank, in the table's order. Reads the settings file only; opens no
  // connection. Throws what module_settings throws.
  static std::vector<ConfiguredTarget> Configured();
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_CONNECTION_FACTORY_H
