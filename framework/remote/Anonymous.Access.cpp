/*
 * Builds, without sending it, the request for the authentication service's "anonymous" resource,
 * marked "unsecure" when the base address has no "https".
 */
#include "framework/remote/Anonymous.Access.h"

#include "framework/remote/Base.URL.h"
#include "framework/utils/text_utils.h"

namespace qxb {
std::shared_ptr<http::Request> TAnonymousAccess::GetAnonymousRequest(const std::string& AAuthUrl) {
  const std::string base = text::is_blank(AAuthUrl) ? TBaseURL::Auth(true, false) : AAuthUrl;
  auto request = std::make_shared<http::Request>();
  request->BaseURL(base).Resource("anonymous");
  if (base.find("https") == std::string::npos) request->AddParam("unsecure", "S");
  return request;
}

}  // namespace qxb
