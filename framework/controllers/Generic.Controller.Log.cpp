#include "framework/controllers/Generic.Controller.Log.h"

#include <stdexcept>

#include "framework/controllers/Generic.Controller.Utils.h"
#include "framework/utils/Utils.IOUtils.h"

namespace qxb {
namespace {

// Only a file that the listing itself answers may be read, so that "?file=" can never name any
// other file of the machine ("../", absolute paths, links).
bool is_listed(const web::Json& listing, const std::string& file) {
  for (const auto& entry : listing) {
    if (entry["path"].get<std::string>() + entry["name"].get<std::string>() == file) return true;
  }
  return false;
}

// Logs grow to hundreds of megabytes: the answer streams the file instead of holding it.
void send_file(web::Response& response, const std::string& path) {
  try {
    response.SendFile(path);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Não foi possível abrir o arquivo " + path);
  }
}

}  // namespace

std::shared_ptr<IGenericLogController> TGenericLogController::New(std::string ALogFolder) {
  return std::make_shared<TGenericLogController>(std::move(ALogFolder));
}

void TGenericLogController::Registry(web::App& AApp, const std::string& APath) {
  const auto utils = TGenericControllerUtils::New();
  AApp.Get(utils->NormalizePath(APath),
           [utils, folder = FLogFolder](web::Request& request, web::Response& response) {
             const web::Json listing =
                 utils->ListLogFiles(folder.empty() ? TIOUtils::GetApplicationPath() : folder);
             const auto file = request.query.find("file");
             if (file == request.query.end()) {
               response.Send(listing);
               return;
             }
             if (!is_listed(listing, file->second)) {
               throw std::runtime_error("Arquivo de log não encontrado: " + file->second);
             }
             send_file(response, file->second);
           });
}

}  // namespace qxb
