/*
 * Looks for libfbclient.so in the module's folder. When it is found, it becomes the process's
 * Firebird client library and is recorded as the FB driver link.
 */
#include "framework/data/FireDAC.Configuration.Drivers.Link.h"

#include <filesystem>

#include "framework/utils/Utils.IOUtils.h"
#include "platform/db/client_library.h"

namespace qxb {

std::string client_library_beside(const std::string& module_folder) {
  const std::string path = module_folder + "libfbclient.so";
  std::error_code ec;
  // A filesystem error, such as a missing folder, yields "" instead of throwing.
  return std::filesystem::is_regular_file(path, ec) ? path : "";
}

TDriverLinkConfiguration::TDriverLinkConfiguration()
    : TDriverLinkConfiguration(TIOUtils::GetApplicationPath()) {}

TDriverLinkConfiguration::TDriverLinkConfiguration(const std::string& module_folder) {
  const std::string library = client_library_beside(module_folder);
  if (library.empty()) return;
  db::UseClientLibrary(library);
  FFBDriverLink = TFBDriverLink{"FB", "", library};
}

}  // namespace qxb
