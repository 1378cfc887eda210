/*
 * Writes a response's messages as a 400 JSON answer onto a borrowed web response; IsValid is
 * HasErrors negated, so both write the same answer.
 */
#include "framework/response/Server.Response.Handler.h"

namespace qxb {

std::shared_ptr<IResponseHandler> TResponseHandler::New(web::Response& AResponse) {
  return std::make_shared<TResponseHandler>(AResponse);
}

bool TResponseHandler::HasErrors(const std::shared_ptr<IResponse>& AResponse) {
  // A null or message-free response leaves the web response untouched.
  if (!AResponse || !AResponse->HasMessages()) return false;
  // The content type is set before Send, so it goes out with the body.
  FResponse.content_type = "application/json";
  FResponse.Status(400).Send(*AResponse->Messages());
  return true;
}

bool TResponseHandler::IsValid(const std::shared_ptr<IResponse>& AResponse) {
  return !HasErrors(AResponse);
}

}  // namespace qxb
