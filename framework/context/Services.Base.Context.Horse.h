// The request context built from a web request of this system's web layer.
#ifndef QXB_FRAMEWORK_CONTEXT_SERVICES_BASE_CONTEXT_HORSE_H
#define QXB_FRAMEWORK_CONTEXT_SERVICES_BASE_CONTEXT_HORSE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/Services.Base.Context.h"

namespace qxb {

// Not thread-safe: one context per request.
class TServiceBaseContext : public IServiceBaseContext,
                            public std::enable_shared_from_this<TServiceBaseContext> {
 public:
  // Builds the context from `ARequest`, which must outlive it. The authorization value is the
  // "Authorization" header or, when that is blank, the "access_key" of the URL-encoded JSON
  // cookie "_token", with "bearer " put in front unless it holds "bearer" already. Throws
  // EInvalidCast when the session payload's "bloqueios" is not an array.
  static std::shared_ptr<IServiceBaseContext> New(web::Request& ARequest);

  explicit TServiceBaseContext(web::Request& ARequest);

  const web::Json* Payload() const override;
  web::Request& RawWebRequest() const override;
  const std::vector<std::string>& Bloqueios() const override;
  const StringDictionary& QueryParams() const override;
  const StringDictionary& Headers() const override;
  std::string LoggedUser() const override;
  std::shared_ptr<IServiceBaseContext> SetLoggedUser(const std::string& AUser) override;
  std::string Authorization() const override;

 private:
  std::vector<std::string> FBloqueios;
  std::optional<web::Json> FPayload;
  StringDictionary FQueryParams;
  StringDictionary FHeaders;
  web::Request& FRequest;
  std::string FAuthorization;
  std::string FLoggedUser;
};

}  // namespace qxb

#endif
