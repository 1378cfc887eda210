// Rule violations collected as messages: {"error"|"warning"|"info": text}, optionally preceded by
// {"field": name}. Any message makes the request's answer a 400 with the array of messages.
#ifndef QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_INTF_H
#define QXB_FRAMEWORK_RESPONSE_SERVER_RESPONSE_INTF_H

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/web/http.h"

namespace qxb {

// Anything that names a field: an object with FieldName() (the data layer's fields) or name(),
// or a pointer (raw or smart) to one; a null pointer names no field.
template <class F>
concept NamedField = requires(const F& f) {
  { f.FieldName() } -> std::convertible_to<std::string>;
}
|| requires(const F& f) {
  { f.name() } -> std::convertible_to<std::string>;
}
|| requires(const F& f) {
  static_cast<bool>(f);
  { f->FieldName() } -> std::convertible_to<std::string>;
}
|| requires(const F& f) {
  static_cast<bool>(f);
  { f->name() } -> std::convertible_to<std::string>;
};

template <NamedField F>
std::string field_name_of(const F& field) {
  if constexpr (requires { field.FieldName(); }) {
    return field.FieldName();
  } else if constexpr (requires { field.name(); }) {
    return field.name();
  } else {
    return field ? field_name_of(*field) : std::string();
  }
}

// Every Add operation answers this same response, stores its texts unchanged, and adds nothing
// when the message (or, for the field forms, the field name) is blank. One response belongs to
// one request; not thread-safe.
class IResponse {
 public:
  virtual ~IResponse() = default;

  virtual std::shared_ptr<IResponse> AddWarningIfNotZero(std::int64_t AValue,
                                                         const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddWarningIfZero(std::int64_t AValue,
                                                      const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddWarningIfBlank(const std::string& AText,
                                                       const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddWarningIfNotBlank(const std::string& AText,
                                                          const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddWarningIfTrue(bool AValue, const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddWarningIfFalse(bool AValue,
                                                       const std::string& AMessage) = 0;

  virtual std::shared_ptr<IResponse> AddError(const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddError(const std::string& AMessage,
                                              const std::string& AFieldName) = 0;
  virtual std::shared_ptr<IResponse> AddWarning(const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddWarning(const std::string& AMessage,
                                                const std::string& AFieldName) = 0;
  virtual std::shared_ptr<IResponse> AddInfo(const std::string& AMessage) = 0;
  virtual std::shared_ptr<IResponse> AddInfo(const std::string& AMessage,
                                             const std::string& AFieldName) = 0;

  // The field-object forms: the same as the field-name forms with the field's name.
  template <NamedField F>
  std::shared_ptr<IResponse> AddError(const std::string& AMessage, const F& AField) {
    return AddError(AMessage, field_name_of(AField));
  }
  template <NamedField F>
  std::shared_ptr<IResponse> AddWarning(const std::string& AMessage, const F& AField) {
    return AddWarning(AMessage, field_name_of(AField));
  }
  template <NamedField F>
  std::shared_ptr<IResponse> AddInfo(const std::string& AMessage, const F& AField) {
    return AddInfo(AMessage, field_name_of(AField));
  }

  // Whether any message of any kind was added.
  virtual bool HasMessages() const = 0;
  virtual bool IsEmpty() const = 0;
  // The array of messages in the order added, or nullptr before the first; the response keeps
  // ownership.
  virtual const web::Json* Messages() const = 0;
  // The message texts trimmed and joined into sentences: ". " between two texts, or only " "
  // when the text before ends with "."; "" without messages.
  virtual std::string ToString() const = 0;
};

}  // namespace qxb

#endif
