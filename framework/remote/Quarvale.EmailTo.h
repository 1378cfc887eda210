// One recipient of a mail handed to the notification service. Plain value; not thread-safe.
#ifndef QXB_FRAMEWORK_REMOTE_QUARVALE_EMAILTO_H
#define QXB_FRAMEWORK_REMOTE_QUARVALE_EMAILTO_H

#include <string>
#include <utility>

namespace qxb {

class TQuarvaleEmailTo {
 public:
  TQuarvaleEmailTo() = default;
  explicit TQuarvaleEmailTo(std::string AEmail) : FEmail(std::move(AEmail)) {}

  const std::string& Email() const { return FEmail; }
  void SetEmail(std::string AEmail) { FEmail = std::move(AEmail); }

 private:
  std::string FEmail;
};

}  // namespace qxb

#endif
