/*
 * Collects validation messages into a JSON array that is created only with the first non-blank
 * message; until then Messages() answers nullptr. Each Add form funnels into one of the two
 * private Add methods, and the conditional forms go through AddWarning. ToString joins the trimmed
 * texts into sentences.
 */
#include "framework/response/Server.Response.h"

#include "framework/utils/text_utils.h"

namespace qxb {
namespace {

// Looks for the keys in the fixed order error, warning, info. Example: {"field":"nome","error":"
// Required "} gives "Required", and an object with none of them gives "".
std::string message_text(const web::Json& message) {
  for (const char* kind : {"error", "warning", "info"}) {
    const auto found = message.find(kind);
    if (found != message.end() && found->is_string()) return text::trim(found->get<std::string>());
  }
  return {};
}

}  // namespace

std::shared_ptr<IResponse> TResponse::New() { return std::make_shared<TResponse>(); }

std::shared_ptr<IResponse> TResponse::Add(const char* AKind, const std::string& AMessage) {
  // The blank test decides whether the message is stored, but the text is stored untrimmed;
  // trimming happens only in ToString.
  if (!text::is_blank(AMessage)) {
    if (!FMessages) FMessages = web::Json::array();
    FMessages->push_back(web::Json{{AKind, AMessage}});
  }
  // shared_from_this needs the object to be owned by a shared_ptr, which New provides.
  return shared_from_this();
}

std::shared_ptr<IResponse> TResponse::Add(const char* AKind, const std::string& AMessage,
                                          const std::string& AFieldName) {
  // Both texts must be non-blank; a blank field name drops the message entirely rather than adding
  // it without a field.
  if (!text::is_blank(AMessage) && !text::is_blank(AFieldName)) {
    if (!FMessages) FMessages = web::Json::array();
    FMessages->push_back(web::Json{{"field", AFieldName}, {AKind, AMessage}});
  }
  return shared_from_this();
}

std::shared_ptr<IResponse> TResponse::AddWarningIfNotZero(std::int64_t AValue,
                                                          const std::string& AMessage) {
  // Any non-zero value, negative ones included, adds the warning; -3 does, 0 does not.
  return AValue != 0 ? AddWarning(AMessage) : shared_from_this();
}

std::shared_ptr<IResponse> TResponse::AddWarningIfZero(std::int64_t AValue,
                                                       const std::string& AMessage) {
  return AValue == 0 ? AddWarning(AMessage) : shared_from_this();
}

std::shared_ptr<IResponse> TResponse::AddWarningIfBlank(const std::string& AText,
                                                        const std::string& AMessage) {
  return text::is_blank(AText) ? AddWarning(AMessage) : shared_from_this();
}

std::shared_ptr<IResponse> TResponse::AddWarningIfNotBlank(const std::string& AText,
                                                           const std::string& AMessage) {
  return !text::is_blank(AText) ? AddWarning(AMessage) : shared_from_this();
}

std::shared_ptr<IResponse> TResponse::AddWarningIfTrue(bool AValue, const std::string& AMessage) {
  return AValue ? AddWarning(AMessage) : shared_from_this();
}

std::shared_ptr<IResponse> TResponse::AddWarningIfFalse(bool AValue, const std::string& AMessage) {
  return !AValue ? AddWarning(AMessage) : shared_from_this();
}

std::shared_ptr<IResponse> TResponse::AddError(const std::string& AMessage) {
  return Add("error", AMessage);
}

std::shared_ptr<IResponse> TResponse::AddError(const std::string& AMessage,
                                               const std::string& AFieldName) {
  return Add("error", AMessage, AFieldName);
}

std::shared_ptr<IResponse> TResponse::AddWarning(const std::string& AMessage) {
  return Add("warning", AMessage);
}

std::shared_ptr<IResponse> TResponse::AddWarning(const std::string& AMessage,
                                                 const std::string& AFieldName) {
  return Add("warning", AMessage, AFieldName);
}

std::shared_ptr<IResponse> TResponse::AddInfo(const std::string& AMessage) {
  return Add("info", AMessage);
}

std::shared_ptr<IResponse> TResponse::AddInfo(const std::string& AMessage,
                                              const std::string& AFieldName) {
  return Add("info", AMessage, AFieldName);
}

bool TResponse::HasMessages() const { return FMessages && !FMessages->empty(); }

bool TResponse::IsEmpty() const { return !HasMessages(); }

const web::Json* TResponse::Messages() const { return FMessages ? &*FMessages : nullptr; }

std::string TResponse::ToString() const {
  std::string text;
  if (!FMessages) return text;
  for (const auto& message : *FMessages) {
    // The separator depends on the last character of the text so far: "Nome vazio." then "CPF
    // inválido" gives "Nome vazio. CPF inválido", while "A" then "B" gives "A. B". A message whose
    // text is "" adds nothing, and the next separator then depends on the text before it.
    if (!text.empty()) text += text.back() == '.' ? " " : ". ";
    text += message_text(message);
  }
  return text;
}

}  // namespace qxb
