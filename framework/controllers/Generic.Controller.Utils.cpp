#include "framework/controllers/Generic.Controller.Utils.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

namespace qxb {
namespace {

std::string trim_blanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void walk(const std::string& folder, web::Json& listing) {
  const std::string path = ends_with(folder, "/") ? folder : folder + "/";
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::lstat((path + name).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      walk(path + name, listing);
    } else if (S_ISREG(info.st_mode) && ends_with(trim_blanks(name), ".log")) {
      listing.push_back(web::Json{{"name", name}, {"path", path}});
    }
  }
  ::closedir(dir);
}

}  // namespace

std::shared_ptr<IGenericControllerUtils> TGenericControllerUtils::New() {
  return std::make_shared<TGenericControllerUtils>();
}

std::string TGenericControllerUtils::NormalizePath(const std::string& APath) const {
  std::string path = trim_blanks(APath);
  if (ends_with(path, "/")) path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

web::Json TGenericControllerUtils::ListLogFiles(const std::string& AFolder) const {
  web::Json listing = web::Json::array();
  walk(AFolder, listing);
  return listing;
}

}  // namespace qxb
