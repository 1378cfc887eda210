// TDriverLinkConfiguration: which Firebird client library the process uses.
#ifndef QXB_FRAMEWORK_DATA_FIREDAC_CONFIGURATION_DRIVERS_LINK_H
#define QXB_FRAMEWORK_DATA_FIREDAC_CONFIGURATION_DRIVERS_LINK_H

#include <optional>
#include <string>

namespace qxb {

// The Firebird driver's client-library choice.
struct TFBDriverLink {
  std::string DriverID;
  std::string VendorHome;
  std::string VendorLib;  // full path of the client library
};

// Made once on the start-up thread, before any connection opens. When a "libfbclient.so" lies in
// the module's folder it becomes the client library of the whole process (db::UseClientLibrary;
// its errors propagate, so a broken library beside the module fails the start-up); otherwise
// FBDriverLink() is empty and the system's library is used. Not thread-safe; read-only after
// construction.
class TDriverLinkConfiguration {
 public:
  TDriverLinkConfiguration();
  // For a module folder given explicitly (a folder path ending with "/").
  explicit TDriverLinkConfiguration(const std::string& module_folder);

  const std::optional<TFBDriverLink>& FBDriverLink() const { return FFBDriverLink; }

 private:
  std::optional<TFBDriverLink> FFBDriverLink;
};

// The client library beside a module: module_folder + "libfbclient.so" when that file exists,
// else "".
std::string client_library_beside(const std::string& module_folder);

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_FIREDAC_CONFIGURATION_DRIVERS_LINK_H
