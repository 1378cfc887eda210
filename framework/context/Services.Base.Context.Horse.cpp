/*
 * Builds the per-request context from a web request. It copies the query parameters, takes the
 * header values trimmed, and settles the authorization value from the Authorization header or the
 * "_token" cookie. It also copies the session payload and the texts of its "bloqueios" array.
 * LoggedUser is resolved on each call from the stored user, the payload and the headers.
 */
#include "framework/context/Services.Base.Context.Horse.h"

#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/text_utils.h"

namespace qxb {
namespace {

// The "access_key" of the "_token" cookie, "" when the cookie is absent, is not a JSON object
// or has no such text member. The cookie is the client's to write: nothing in it is an error.
std::string cookie_access_key(const web::Request& request) {
  const auto cookie = request.cookies.find("_token");
  if (cookie == request.cookies.end()) return {};
  std::optional<web::Json> token;
  try {
    // A cookie that does not parse as JSON gives an empty value rather than an error.
    token = TJSONObjectHelper::Parse(web::UrlDecode(cookie->second));
  } catch (const EInvalidCast&) {
    return {};
  }
  if (!token || !token->contains("access_key")) return {};
  // A non-text access_key also gives "".
  return json_as_text((*token)["access_key"]).value_or("");
}

// The payload's "type" read as an integer: 0 when absent or null.
long long payload_type(const web::Json& payload) {
  const auto type = payload.find("type");
  if (type == payload.end() || type->is_null()) return 0;
  // A type that is present but not an integer, such as "2" as a string, throws.
  if (!type->is_number_integer()) throw EInvalidCast();
  return type->get<long long>();
}

}  // namespace

std::shared_ptr<IServiceBaseContext> TServiceBaseContext::New(web::Request& ARequest) {
  return std::make_shared<TServiceBaseContext>(ARequest);
}

TServiceBaseContext::TServiceBaseContext(web::Request& ARequest)
    : FQueryParams(ARequest.query.begin(), ARequest.query.end()), FRequest(ARequest) {
  // emplace keeps the first value of a repeated header name.
  for (const auto& [name, value] : ARequest.headers) FHeaders.emplace(name, text::trim(value));
  FAuthorization = ARequest.Header("Authorization");
  if (text::is_blank(FAuthorization)) FAuthorization = cookie_access_key(ARequest);
  // "abc" becomes "bearer abc" and "Bearer abc" stays as it is. An empty value becomes "bearer "
  // with nothing after it.
  if (text::lower(FAuthorization).find("bearer") == std::string::npos)
    FAuthorization = "bearer " + FAuthorization;
  if (ARequest.session && ARequest.session->is_object()) {
    FPayload = *ARequest.session;
    const auto blocks = FPayload->find("bloqueios");
    if (blocks != FPayload->end()) {
      if (!blocks->is_array()) throw EInvalidCast();
      // A block that is not text is kept as "", so positions still match the array.
      for (const auto& block : *blocks) FBloqueios.push_back(json_as_text(block).value_or(""));
    }
  }
}

const web::Json* TServiceBaseContext::Payload() const { return FPayload ? &*FPayload : nullptr; }

web::Request& TServiceBaseContext::RawWebRequest() const { return FRequest; }

const std::vector<std::string>& TServiceBaseContext::Bloqueios() const { return FBloqueios; }

const StringDictionary& TServiceBaseContext::QueryParams() const { return FQueryParams; }

const StringDictionary& TServiceBaseContext::Headers() const { return FHeaders; }

std::string TServiceBaseContext::LoggedUser() const {
  if (!text::is_blank(FLoggedUser)) return FLoggedUser;
  if (!FPayload) return "undefined";
  const auto user_name = FHeaders.find("x-username");
  // For a payload of type 2, the x-username header wins when present. Otherwise, or for other
  // types, the payload's "user" is used.
  if (payload_type(*FPayload) == 2 && user_name != FHeaders.end()) return user_name->second;
  const auto user = FPayload->find("user");
  const auto text = user == FPayload->end() ? std::nullopt : json_as_text(*user);
  if (!text) throw EJSONException::ValueNotFound("user");
  return *text;
}

std::shared_ptr<IServiceBaseContext> TServiceBaseContext::SetLoggedUser(const std::string& AUser) {
  FLoggedUser = AUser;
  // shared_from_this needs the object to be owned by a shared_ptr, as New makes it. A context
  // built otherwise throws std::bad_weak_ptr here.
  return shared_from_this();
}

std::string TServiceBaseContext::Authorization() const { return FAuthorization; }

}  // namespace qxb
