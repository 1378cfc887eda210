/*
 * Builds the process-wide status object once: the function-local static in GetInstance constructs
 * TQuarvale on the first call, which stamps the start time and reads the module's file name and
 * version; GetStatus afterwards only copies those stored strings into a fixed JSON object.
 */
#include "framework/controllers/Quarvale.API.Status.h"

#include "framework/utils/Utils.IOUtils.h"
#include "platform/rtl/date_time.h"

namespace qxb {

TQuarvale& TQuarvale::GetInstance() {
  static TQuarvale instance;
  return instance;
}

TQuarvale::TQuarvale() {
  const auto& settings = rtl::regional_settings();
  FStarted = rtl::FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat,
                                 rtl::Now(), settings);
  // The module's file does not change while it is loaded: read its name and version once.
  const std::string module = TIOUtils::GetApplicationName();
  // With no "/" in the name, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is
  // kept.
  FServer = module.substr(module.find_last_of('/') + 1);
  FVersion = TIOUtils::GetFileVersion(module);
}

web::Json TQuarvale::GetStatus() const {
  return web::Json{{"server", FServer},
                   {"serverStatus", "online"},
                   {"serverVersion", FVersion},
                   {"serverStarted", FStarted},
                   {"companyName", "Quarvale S/C Software"}};
}

}  // namespace qxb
