// Base addresses of the sibling services of the product family, each ending with "/" so that a
// caller appends a resource name ("authorize", "anonymous", "emails").
//
// Configured forms read "setup.json" (module_settings) on every call: "urlBase" for
// the internal base, "urlBaseExterna" for the external one, each with "/" appended when it lacks
// one (a missing key or null gives "/"). They throw std::runtime_error "<path> not found" when
// the file is missing, EInvalidCast when it holds JSON that is not an object, and
// std::runtime_error "Conversion from ... is not supported" when the key holds an object or an
// array, and SettingsError (framework/utils/settings_file.h) naming the line and column when the
// file is not JSON or a setting has the wrong type.
//
// Stand-alone forms (code that runs as its own server, not as a loaded library) answer a local
// endpoint "http://<local host>:<port><path>". Fixed addresses answer "https://<host><path>".
// Host names are build-time constants that "setup.json" may override ("hostLocal",
// "hostSimplesNacional", "hostPush", "hostNuvrad", "hostQuarvale", "hostDremolixHomologacao",
// "hostGomHomologacao"); those reads never fail: without the file or the key the constant holds.
//
// No state but the run mode, which is set once at start-up; every function is thread-safe.
#ifndef QXB_FRAMEWORK_REMOTE_BASE_URL_H
#define QXB_FRAMEWORK_REMOTE_BASE_URL_H

#include <string>

namespace qxb {

class TBaseURL {
 public:
  TBaseURL() = delete;

  // True (the default) for a loaded library such as this module: every entry with a configured
  // form answers it. A stand-alone server of the family sets false before its first request.
  static void SetLoadedLibrary(bool ALoadedLibrary);

  static std::string GetBaseURLInterna();
  static std::string GetBaseURLExterna();

  // AInterno picks the internal base (true) or the external one; AForceUseConfig asks for the
  // configured form even in a stand-alone server.
  static std::string Auth(bool AInterno, bool AForceUseConfig = false);
  static std::string Agendamento(bool AInterno, bool AForceUseConfig = false);
  static std::string Fluxo(bool AInterno, bool AForceUseConfig = false);
  static std::string FluxoLogo(bool AInterno);
  static std::string Arquivo(bool AInterno, bool AForceUseConfig = false);
  static std::string Email(bool AInterno);
  static std::string SimplesNacional(bool AInterno);
  static std::string Principal(bool AInterno);
  static std::string Imobiliario(bool AInterno);
  static std::string Mobiliario(bool AInterno);
  static std::string Agua(bool AInterno);
  static std::string Cemiterio(bool AInterno);
  static std::string ValorAdicionado(bool AInterno);
  static std::string Financeiro(bool AInterno);
  static std::string Cobranca(bool AInterno);
  static std::string Report(bool AInterno);
  static std::string Signature(bool AInterno);
  static std::string RegistroAPI(bool AInterno);
  static std::string Dremolix();
  static std::string Yorbek();
  static std::string GOM();
  static std::string Push();
  static std::string Nuvrad();
  static std::string Quarvale();
  static std::string VORN(bool AInterno);
  static std::string VORNPrincipal(bool AInterno, bool AForceUseConfig = false);
  static std::string VORNContas(bool AInterno, bool AForceUseConfig = false);
  static std::string VORNContratos(bool AInterno, bool AForceUseConfig = false);
  static std::string VORNSolicitacoes(bool AInterno, bool AForceUseConfig = false);
  static std::string VORNCompras(bool AInterno, bool AForceUseConfig = false);
  static std::string PortalServicos();

 private:
  static std::string GetSetupValue(const std::string& AKey);
  static std::string GetBaseURL(bool AInterno);
};

}  // namespace qxb

#endif
