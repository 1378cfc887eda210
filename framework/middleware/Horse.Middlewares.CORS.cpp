#include "framework/middleware/Horse.Middlewares.CORS.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.IOUtils.h"
#include "framework/utils/Utils.TextFile.h"
#include "framework/utils/text_utils.h"

namespace qxb {

const char* const kCORSAllowedHeaders =
    "Accept, Accept-Language, Content-Language, Content-Type, Authorization, Origin, "
    "X-ReCaptcha, x-system, x-headers, x-public-key, x-hostip, x-exercicio, x-hostusername, "
    "x-hostname, x-srv-route, x-skip-interceptor, x-username, tj-token, Authorization-Recaptcha, "
    "x-database, x-port, x-timestamp, x-portal-servicos-token, x-dremolix-token";

const char* const kCORSRefusedOrigin = "Origem não permitida";

namespace {

bool is_safe_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

// Whether `origin` ("scheme://host[:port]") names the host the request was sent to, as its Host
// header says: a page of the service's own address is not cross-origin.
bool is_own_host(const std::string& origin, const std::string& host) {
  const auto scheme_end = origin.find("://");
  if (host.empty() || scheme_end == std::string::npos) return false;
  const std::string scheme = text::lower(origin.substr(0, scheme_end));
  std::string authority = text::lower(origin.substr(scheme_end + 3));
  const std::string wanted = text::lower(host);
  if (authority == wanted) return true;
  const std::string default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!default_port.empty() && authority.ends_with(default_port)) {
    authority.resize(authority.size() - default_port.size());
  }
  return authority == wanted;
}

}  // namespace

web::Middleware CORS(std::vector<std::string> AAllowedOrigins) {
  for (auto& origin : AAllowedOrigins) origin = text::lower(origin);
  return [allowed = std::move(AAllowedOrigins)](web::Request& request, web::Response& response,
                                                const web::Next& next) {
    const std::string origin = request.Header("origin");
    const bool known = !origin.empty() && std::find(allowed.begin(), allowed.end(),
                                                    text::lower(origin)) != allowed.end();
    response.SetHeader("Access-Control-Allow-Origin", known ? origin : "");
    // The answer depends on the Origin header: a shared cache must not give it to another.
    response.SetHeader("Vary", "Origin");
    response.SetHeader("Access-Control-Allow-Credentials", "true");
    response.SetHeader("Access-Control-Allow-Headers", kCORSAllowedHeaders);
    response.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS");
    response.SetHeader("Access-Control-Expose-Headers", "");
    if (request.method == "OPTIONS") {
      response.Status(204).SendBytes("");
      return;
    }
    // A browser sends a simple cross-origin write (a form, a text/plain POST) without asking
    // first and only hides the answer: it must not run. Clients without an Origin are not pages.
    if (!origin.empty() && !known && !is_safe_method(request.method) &&
        !is_own_host(origin, request.Header("Host"))) {
      response.Status(403).Send(web::Json{{"error", kCORSRefusedOrigin}});
      return;
    }
    next();
  };
}

web::Middleware CORS() { return CORS(cors_origins_from_setup()); }

std::vector<std::string> cors_origins_from_setup() {
  const std::string path = TIOUtils::GetSetupDirectory();
  if (!std::filesystem::exists(path)) return {};
  const auto setup = TJSONObjectHelper::Parse(read_settings_text(path));
  if (!setup || !setup->contains("origensPermitidas")) return {};
  const web::Json& origins = setup->at("origensPermitidas");
  if (origins.is_null()) return {};
  const auto is_text = [](const web::Json& origin) { return origin.is_string(); };
  if (!origins.is_array() || !std::all_of(origins.begin(), origins.end(), is_text)) {
    throw std::runtime_error(path + ": \"origensPermitidas\" must be an array of origins");
  }
  return origins.get<std::vector<std::string>>();
}

}  // namespace qxb
