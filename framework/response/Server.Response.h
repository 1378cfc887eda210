// The response that collects the messages of one validation or apply.
#ifndef QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_H
#define QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_H

#include <optional>

#include "framework/response/Server.Response.Intf.h"

namespace qxb {

// Not thread-safe: one response per request. Create it with New (the Add operations answer it
// through shared_from_this).
class TResponse : public IResponse, public std::enable_shared_from_this<TResponse> {
 public:
  // A new response without messages.
  static std::shared_ptr<IResponse> New();

  using IResponse::AddError;
  using IResponse::AddInfo;
  using IResponse::AddWarning;

  // The six conditional forms add a warning, never an error, when their condition holds; otherwise
  // they answer this response unchanged.
  std::shared_ptr<IResponse> AddWarningIfNotZero(std::int64_t AValue,
                                                 const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddWarningIfZero(std::int64_t AValue,
                                              const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddWarningIfBlank(const std::string& AText,
                                               const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddWarningIfNotBlank(const std::string& AText,
                                                  const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddWarningIfTrue(bool AValue, const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddWarningIfFalse(bool AValue, const std::string& AMessage) override;
  // The using declarations above keep the field-object templates of IResponse visible; without
  // them these overrides would hide every inherited AddError, AddWarning and AddInfo overload.
  std::shared_ptr<IResponse> AddError(const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddError(const std::string& AMessage,
                                      const std::string& AFieldName) override;
  std::shared_ptr<IResponse> AddWarning(const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddWarning(const std::string& AMessage,
                                        const std::string& AFieldName) override;
  std::shared_ptr<IResponse> AddInfo(const std::string& AMessage) override;
  std::shared_ptr<IResponse> AddInfo(const std::string& AMessage,
                                     const std::string& AFieldName) override;
  // HasMessages and IsEmpty are exact opposites.
  bool HasMessages() const override;
  bool IsEmpty() const override;
  const web::Json* Messages() const override;
  std::string ToString() const override;

 private:
  // Shared by every Add form: each skips blank input, creates the array on first use and answers
  // shared_from_this().
  std::shared_ptr<IResponse> Add(const char* AKind, const std::string& AMessage);
  std::shared_ptr<IResponse> Add(const char* AKind, const std::string& AMessage,
                                 const std::string& AFieldName);

  // Unset until the first message is stored. The pointer that Messages() hands out points at this
  // member, so it lives as long as the response does.
  std::optional<web::Json> FMessages;
};

}  // namespace qxb

#endif
