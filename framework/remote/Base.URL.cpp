/*
 * Builds the base addresses of the platform's services. Most entries read the "urlBase" or
 * "urlBaseExterna" setting and add a fixed path. When the library flag is off and no force is
 * given, they fall back to an http address on the local host setting and a fixed port. A few
 * entries always use an https address on a host setting with a built-in default, and a few take a
 * whole address from one setting. Settings are read anew on each call.
 */
#include "framework/remote/Base.URL.h"

#include <atomic>
#include <stdexcept>

#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/settings_file.h"

namespace qxb {
namespace {

// Starts true, so every use_config call is true until SetLoadedLibrary(false) turns on the local
// fallbacks.
std::atomic<bool> loaded_library{true};

// Reads the module settings as a JSON value on every call. Its errors pass through to every caller
// but host_setting.
Json read_setup() { return *module_settings(); }

std::string member_text(const Json& setup, const std::string& key, const std::string& missing) {
  const auto member = setup.find(key);
  // An absent or null member gives `missing`. A member that json_as_text cannot turn into text
  // throws a runtime_error naming its JSON type.
  if (member == setup.end() || member->is_null()) return missing;
  const auto text = json_as_text(*member);
  if (!text) {
    throw std::runtime_error("Conversion from " + std::string(member->type_name()) +
                             " to string is not supported");
  }
  return *text;
}

// A host name setting; any trouble with the settings file leaves the built-in name, so the fixed
// addresses answer even where there is no settings file.
std::string host_setting(const char* key, const char* built_in) {
  Json setup;
  try {
    setup = read_setup();
  } catch (const std::exception&) {
    return built_in;
  }
  const auto host = setup.find(key);
  // A host that is absent, not a string or empty also leaves the built-in name.
  if (host == setup.end() || !host->is_string() || host->get_ref<const std::string&>().empty()) {
    return built_in;
  }
  return host->get<std::string>();
}

std::string local_endpoint(const std::string& port, const char* path) {
  return "http://" + host_setting("hostLocal", QXB_HOST_LOCAL) + ":" + port + path;
}

std::string local_endpoint(int port, const char* path) {
  return local_endpoint(std::to_string(port), path);
}

std::string fixed_address(const char* key, const char* built_in, const char* path) {
  return "https://" + host_setting(key, built_in) + path;
}

// AForceUseConfig matters only once the flag is off.
bool use_config(bool AForceUseConfig = false) { return loaded_library || AForceUseConfig; }

// Stand-alone form of the entries whose port is a setting of its own.
std::string local_endpoint_on_setting(const char* key) {
  // An absent or null port setting gives the port "8108". Unlike the host, a settings-file error
  // here passes through.
  return local_endpoint(member_text(read_setup(), key, "8108"), "/");
}

}  // namespace

void TBaseURL::SetLoadedLibrary(bool ALoadedLibrary) { loaded_library = ALoadedLibrary; }

std::string TBaseURL::GetSetupValue(const std::string& AKey) {
  std::string value = member_text(read_setup(), AKey, "");
  if (value.empty() || value.back() != '/') value += '/';
  return value;
}

std::string TBaseURL::GetBaseURL(bool AInterno) {
  // Both are read on every call, so a broken file disturbs either base.
  std::string interna = GetBaseURLInterna();
  std::string externa = GetBaseURLExterna();
  return AInterno ? interna : externa;
}

std::string TBaseURL::GetBaseURLInterna() { return GetSetupValue("urlBase"); }
std::string TBaseURL::GetBaseURLExterna() { return GetSetupValue("urlBaseExterna"); }

std::string TBaseURL::Auth(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) return GetBaseURL(AInterno) + "api/auth/";
  return local_endpoint(8301, "/quarvale/api/");
}

std::string TBaseURL::Agendamento(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) return GetBaseURL(AInterno) + "api/agendamentos/";
  return local_endpoint(8316, "/quarvale/api/");
}

std::string TBaseURL::Fluxo(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) return GetBaseURL(AInterno) + "api/fluxo/";
  return local_endpoint(2103, "/quarvale/api/");
}

// No local fallback: this entry always reads the settings.
std::string TBaseURL::FluxoLogo(bool AInterno) {
  return GetBaseURL(AInterno) + "fluxo/img/logo.png";
}

std::string TBaseURL::Arquivo(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) return GetBaseURL(AInterno) + "api/files/";
  return local_endpoint(8092, "/quarvale/api/");
}

std::string TBaseURL::Email(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/notification/";
  return local_endpoint(8315, "/quarvale/api/");
}

// The argument is ignored; the address is always https on the setting's host or the built-in one.
std::string TBaseURL::SimplesNacional(bool) {
  return fixed_address("hostSimplesNacional", QXB_HOST_SIMPLES_NACIONAL, "/api/");
}

std::string TBaseURL::Principal(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/principal/";
  return local_endpoint(8098, "/api/pzx/principal/");
}

std::string TBaseURL::Imobiliario(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/imobiliario/";
  return local_endpoint(8304, "/api/pzx/imobiliario/");
}

std::string TBaseURL::Mobiliario(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/mobiliario/";
  return local_endpoint(8307, "/api/pzx/mobiliario/");
}

std::string TBaseURL::Agua(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/agua/";
  return local_endpoint(8309, "/api/pzx/agua/");
}

std::string TBaseURL::Cemiterio(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/cemiterio/";
  return local_endpoint(8308, "/api/pzx/cemiterio/");
}

std::string TBaseURL::ValorAdicionado(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/valoradicionado/";
  return local_endpoint(8310, "/api/pzx/valoradicionado/");
}

std::string TBaseURL::Financeiro(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/financeiro/";
  return local_endpoint(8303, "/api/pzx/financeiro/");
}

std::string TBaseURL::Cobranca(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/cobranca/";
  return local_endpoint(8302, "/api/pzx/cobranca/");
}

std::string TBaseURL::Report(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/pzx/reports/";
  return local_endpoint(8305, "/api/pzx/reports/");
}

std::string TBaseURL::Signature(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/signature/";
  // The local fallback takes its port from a setting of its own rather than a fixed number.
  return local_endpoint_on_setting("portaServidorAssinatura");
}

std::string TBaseURL::RegistroAPI(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/registro/boletos/";
  return local_endpoint_on_setting("portaRegistroApi");
}

std::string TBaseURL::Dremolix() {
  // With the flag on, the whole address comes from one setting; otherwise it is a fixed https
  // address.
  if (use_config()) return GetSetupValue("urlDremolix");
  return fixed_address("hostDremolixHomologacao", QXB_HOST_DREMOLIX_STAGING, "/");
}

// No fallback: the address always comes from the setting, with the trailing "/" that GetSetupValue
// adds.
std::string TBaseURL::Yorbek() { return GetSetupValue("urlYorbek"); }

std::string TBaseURL::GOM() {
  if (use_config()) return GetSetupValue("urlGom");
  return fixed_address("hostGomHomologacao", QXB_HOST_GOM_STAGING, "/");
}

// A fixed https address with the path "/push/", whatever the library flag says.
std::string TBaseURL::Push() { return fixed_address("hostPush", QXB_HOST_PUSH, "/push/"); }

std::string TBaseURL::Nuvrad() {
  return fixed_address("hostNuvrad", QXB_HOST_NUVRAD, "/api/nuvrad/");
}

std::string TBaseURL::Quarvale() {
  return fixed_address("hostQuarvale", QXB_HOST_QUARVALE, "/api/");
}

std::string TBaseURL::VORN(bool AInterno) {
  if (use_config()) return GetBaseURL(AInterno) + "api/vorn/";
  return local_endpoint(8109, "/api/vorn/");
}

std::string TBaseURL::VORNPrincipal(bool AInterno, bool AForceUseConfig) {
  // The entries of this group take a force flag that keeps the settings address even when the
  // library flag is off.
  if (use_config(AForceUseConfig))
    return GetBaseURL(AInterno) + "vorn_principal/vorn_principal.dll/";
  return local_endpoint(8500, "/");
}

std::string TBaseURL::VORNContas(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) return GetBaseURL(AInterno) + "vorn_contas/vorn_contas.dll/";
  return local_endpoint(8503, "/");
}

std::string TBaseURL::VORNContratos(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) {
    return GetBaseURL(AInterno) + "vorn_contratos/vorn_contratos.dll/";
  }
  return local_endpoint(8502, "/");
}

std::string TBaseURL::VORNSolicitacoes(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) {
    return GetBaseURL(AInterno) + "vorn_solicitacoes/vorn_solicitacoes.dll/";
  }
  return local_endpoint(8501, "/");
}

std::string TBaseURL::VORNCompras(bool AInterno, bool AForceUseConfig) {
  if (use_config(AForceUseConfig)) return GetBaseURL(AInterno) + "vorn_compras/vorn_compras.dll/";
  return local_endpoint(8504, "/");
}

std::string TBaseURL::PortalServicos() { return GetSetupValue("urlPortalServicos"); }

}  // namespace qxb
