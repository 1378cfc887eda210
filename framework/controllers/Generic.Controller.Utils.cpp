/*
 * Implements the controller helpers: NormalizePath trims the path and strips one slash at each
 * end, and ListLogFiles hands an empty JSON array to a recursive directory walk that appends each
 * matching file to it.
 */
#include "framework/controllers/Generic.Controller.Utils.h"

#include <dirent.h>
#include <sys/stat.h>

#include "framework/utils/text_utils.h"

namespace qxb {
namespace {

void walk(const std::string& folder, web::Json& listing) {
  // Every recorded "path" ends with "/", so path + name is the full file name; the log route
  // compares exactly that concatenation.
  const std::string path = folder.ends_with("/") ? folder : folder + "/";
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // lstat rather than stat, so a symbolic link is neither S_ISDIR nor S_ISREG and is skipped; an
    // entry that cannot be examined is skipped too.
    if (::lstat((path + name).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      walk(path + name, listing);
    } else if (S_ISREG(info.st_mode) && text::trim(name).ends_with(".log")) {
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
  std::string path = text::trim(APath);
  if (path.ends_with("/")) path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

web::Json TGenericControllerUtils::ListLogFiles(const std::string& AFolder) const {
  web::Json listing = web::Json::array();
  walk(AFolder, listing);
  return listing;
}

}  // namespace qxb
