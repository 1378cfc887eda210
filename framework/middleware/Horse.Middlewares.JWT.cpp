#include "framework/middleware/Horse.Middlewares.JWT.h"

#include <algorithm>
#include <stdexcept>

#include "framework/response/verdict.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/bulkhead.h"
#include "framework/utils/text_utils.h"
#include "platform/http/client.h"
#include "platform/rtl/base64.h"
#include "platform/web/router.h"

namespace qxb {
namespace {

struct Settings {
  std::string base_url;
  std::vector<std::string> exempt;  // trimmed, each ending with "/"
  int system_id;
};

std::string with_final_slash(std::string text) {
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// Whether `path` equals `pattern` without regard to case, a pattern segment that begins with ":"
// standing for any one non-empty segment. Both end with "/".
bool matches(const std::string& path, const std::string& pattern) {
  size_t p = 0;
  size_t q = 0;
  while (q < pattern.size()) {
    if (pattern[q] == ':' && (q == 0 || pattern[q - 1] == '/')) {
      q = std::min(pattern.find('/', q), pattern.size());
      const size_t segment_end = std::min(path.find('/', p), path.size());
      if (segment_end == p) return false;
      p = segment_end;
    } else if (p < path.size() && text::lower(path[p]) == text::lower(pattern[q])) {
      ++p;
      ++q;
    } else {
      return false;
    }
  }
  return p == path.size();
}

// The path as the router reads it: empty segments ("//") skipped, one "/" at each end.
std::string routed_path(const std::string& path) {
  std::string normal = "/";
  for (const std::string& segment : web::SplitPath(text::trim(path))) normal += segment + "/";
  return normal;
}

bool is_exempt(const std::string& path, const std::vector<std::string>& exempt) {
  const std::string normal = routed_path(path);
  return std::any_of(exempt.begin(), exempt.end(),
                     [&](const std::string& pattern) { return matches(normal, pattern); });
}

std::string method_name(const std::string& method) {
  static const char* const known[] = {"GET", "PUT", "POST", "HEAD", "DELETE", "PATCH"};
  for (const char* name : known) {
    if (method == name) return name;
  }
  return "ANY";
}

// The service is told the path in a header, which cannot hold a control character: a path with
// one (a decoded %00 to %1F or %7F) is the client's fault, not a failed call. It is refused for
// every request, exempt or not, with a token or without, before any route is looked for: the
// exemption and the router would otherwise read it trimmed or not at all.
constexpr const char* kControlInPath =
    "O caminho da requisição contém um caractere de controle (%00 a %1F ou %7F).";

bool has_control(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

void refuse(web::Response& response, int status, const std::string& text) {
  response.Status(status).Send(web::Json{{"error", text}});
}

std::string member_text(const web::Json& member) {
  return json_as_text(member).value_or(member.dump());
}

// The authorization value a "_token" cookie gives, or nullopt after answering 400.
std::optional<std::string> cookie_authorization(const std::string& cookie, const std::string& path,
                                                bool exempt, web::Response& response) {
  const std::string decoded = web::UrlDecode(cookie);
  const auto object = TJSONObjectHelper::Parse(decoded);
  if (!object) return "bearer " + decoded;
  const char* key = path.find("refresh") != std::string::npos ? "refresh_key" : "access_key";
  const auto member = object->find(key);
  if (member != object->end()) return "bearer " + member_text(*member);
  if (exempt) return std::string("bearer ");
  refuse(response, 400, "Invalid Token");
  return std::nullopt;
}

// Asks the authentication service; answers true when it admitted the token, else false after
// answering the request.
bool authorized(const Settings& settings, const web::Request& request, const std::string& path,
                const std::string& token, web::Response& response) {
  http::Request call;
  call.BaseURL(settings.base_url).Resource("authorize");
  call.AddParam("validar-chave", request.method == "GET" ? "N" : "S");
  call.AddParam("id-system", std::to_string(settings.system_id));
  call.AddHeader("origin", path.substr(std::min(path.find_first_not_of('/'), path.size())));
  call.AddHeader("method", method_name(request.method));
  call.AddHeader("Authorization", "Bearer " + token);
  // A stalled service must not take every worker: past its share of them, refuse at once.
  Bulkhead::Slot place(authentication_bulkhead());
  if (!place) {
    refuse(response, 503, kAuthenticationBusy);
    SetRetryAfter(response);
    return false;
  }
  http::Response answer;
  try {
    answer = call.Get();
  } catch (const http::ClientError& error) {
    place.Failed();
    refuse(response, 500, error.what());
    return false;
  }
  if (answer.status == 204) return true;
  response.Status(answer.status).SendBytes(answer.body, answer.ContentType());
  return false;
}

// Frees the payload however the rest of the chain ends.
class SessionScope {
 public:
  explicit SessionScope(web::Request& request) : request_(request) {}
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;
  ~SessionScope() { request_.session.reset(); }

 private:
  web::Request& request_;
};

std::optional<std::string> base64_any(std::string text) {
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (!text.empty() && text.back() == '=') text.pop_back();
  if (text.size() % 4 == 1) return std::nullopt;
  text.append((4 - text.size() % 4) % 4, '=');
  try {
    return rtl::base64_decode(text);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<web::Json> jwt_payload(const std::string& token) {
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return std::nullopt;
  }
  const auto text = base64_any(token.substr(first + 1, second - first - 1));
  if (!text) return std::nullopt;
  web::Json payload = web::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_object()) return std::nullopt;
  return payload;
}

web::Middleware JWT(std::string ABaseURL, std::vector<std::string> AExemptPaths, int ASystemId) {
  Settings settings{std::move(ABaseURL), {}, ASystemId};
  for (const auto& path : AExemptPaths)
    settings.exempt.push_back(with_final_slash(text::trim(path)));
  return [settings = std::move(settings)](web::Request& request, web::Response& response,
                                          const web::Next& next) {
    const std::string path = request.path.empty() ? "/" : request.path;
    if (has_control(path)) return refuse(response, 400, kControlInPath);
    const bool exempt = is_exempt(path, settings.exempt);
    std::string authorization = text::trim(request.Header("Authorization"));
    const auto cookie = request.cookies.find("_token");
    if (authorization.empty() && cookie != request.cookies.end() && !cookie->second.empty()) {
      const auto from_cookie = cookie_authorization(cookie->second, path, exempt, response);
      if (!from_cookie) return;
      authorization = *from_cookie;
    }
    const std::string token = authorization.size() > 6 ? text::trim(authorization.substr(6)) : "";
    if (!exempt) {
      if (token.empty()) return refuse(response, 401, "Token not found");
      if (!authorized(settings, request, path, token, response)) return;
    }
    SessionScope scope(request);
    if (!token.empty()) request.session = jwt_payload(token);
    next();
  };
}

}  // namespace qxb
