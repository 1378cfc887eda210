// The response handler that answers through a web response of this system's web layer.
#ifndef QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_HANDLER_H
#define QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_HANDLER_H

#include "framework/response/Server.Response.Handler.Intf.h"
#include "platform/web/http.h"

namespace qxb {

// Not thread-safe: one handler per answer.
class TResponseHandler : public IResponseHandler {
 public:
  // A handler writing to `AResponse`, which must outlive it (the handler does not own it).
  static std::shared_ptr<IResponseHandler> New(web::Response& AResponse);

  explicit TResponseHandler(web::Response& AResponse) : FResponse(AResponse) {}

  bool HasErrors(const std::shared_ptr<IResponse>& AResponse) override;
  bool IsValid(const std::shared_ptr<IResponse>& AResponse) override;

 private:
  web::Response& FResponse;
};

}  // namespace qxb

#endif
