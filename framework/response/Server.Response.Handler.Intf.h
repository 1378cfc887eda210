// Turns a response holding messages into the request's 400 answer.
#ifndef QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_HANDLER_INTF_H
#define QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_HANDLER_INTF_H

#include <memory>

#include "framework/response/Server.Response.Intf.h"

namespace qxb {

// One handler per answer; not thread-safe.
class IResponseHandler {
 public:
  virtual ~IResponseHandler() = default;

  // Whether `AResponse` holds any message (warnings and infos count like errors). When it does,
  // the web response gets status 400, content type "application/json" and a copy of the
  // message array as its content. A null `AResponse` holds no message.
  virtual bool HasErrors(const std::shared_ptr<IResponse>& AResponse) = 0;
  // The negation of HasErrors, with the same effect on the web response.
  virtual bool IsValid(const std::shared_ptr<IResponse>& AResponse) = 0;
};

}  // namespace qxb

#endif
