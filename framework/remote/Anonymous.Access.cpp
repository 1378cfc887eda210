#include "framework/remote/Anonymous.Access.h"

#include "framework/remote/Base.URL.h"

namespace qxb {
namespace {

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::shared_ptr<http::Request> TAnonymousAccess::GetAnonymousRequest(const std::string& AAuthUrl) {
  const std::string base = is_blank(AAuthUrl) ? TBaseURL::Auth(true, false) : AAuthUrl;
  auto request = std::make_shared<http::Request>();
  request->BaseURL(base).Resource("anonymous");
  if (base.find("https") == std::string::npos) request->AddParam("unsecure", "S");
  return request;
}

}  // namespace qxb
