/*
 * Locates the binary holding this code and derives its folders and settings file from it, and
 * moves whole files through Base64 and ZIP archives. The binary's name comes from dladdr, or from
 * /proc/self/maps when that name is not absolute, and is kept in a function-local static. ZIP work
 * holds the archive in a ZipHandle that discards it unless zip_close succeeded. Extraction checks
 * every entry name before it writes anything.
 */
#include "framework/utils/Utils.IOUtils.h"

#include <dlfcn.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/Utils.TextFile.h"
#include "framework/utils/text_utils.h"
#include "platform/rtl/base64.h"
#include "platform/rtl/version_stamp.h"

namespace qxb {
namespace {

namespace fs = std::filesystem;

// An empty folder becomes "/", so a missing setting still yields a path ending in a slash.
std::string with_slash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The file mapped at `address`, from the kernel's list of this process's mappings.
std::string mapped_file_at(const void* address) {
  // Each line reads start-end perms offset device inode path, and the path is empty for anonymous
  // mappings. An address outside every range, or an unreadable file, answers an empty name.
  std::ifstream maps("/proc/self/maps");
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::string perms, offset, device, inode, path;
    fields >> std::hex >> start >> dash >> end >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (wanted >= start && wanted < end) return path;
  }
  return {};
}

std::string own_file_name() {
  Dl_info info{};
  // The address of a function in this file names the binary that holds this code, even when that
  // binary is a library loaded by another program.
  const void* self = reinterpret_cast<const void*>(&own_file_name);
  // The loader may report a relative name (the main program, or a library opened by one).
  if (dladdr(self, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/')
    return info.dli_fname;
  return mapped_file_at(self);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  // An ifstream can open a directory without failing, so directories are refused explicitly. The
  // error_code keeps is_directory from throwing.
  if (!in || fs::is_directory(path, error))
    throw std::runtime_error("Cannot open file \"" + path + "\"");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The trunc flag replaces any existing file. A failure to open, write or flush raises the same
  // message.
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
    throw std::runtime_error("Cannot create file \"" + path + "\"");
}

// Closes a libzip archive handle that was not closed successfully.
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

ZipHandle open_archive(const std::string& path, int flags) {
  int code = 0;
  // On failure libzip reports only a numeric code. It is turned into text through a temporary
  // zip_error_t, which must be finalised.
  zip_t* archive = zip_open(path.c_str(), flags, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("Cannot open archive \"" + path + "\": " + message);
  }
  return ZipHandle(archive);
}

void add_to_archive(zip_t* archive, const std::string& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error))
    throw std::runtime_error("Cannot open file \"" + file + "\"");
  zip_source_t* source = zip_source_file(archive, file.c_str(), 0, 0);
  const std::string name = fs::path(file).filename().string();
  const zip_int64_t index =
      source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // On success zip_file_add takes ownership of the source, so only a rejected add leaves the
    // source to be freed here. Without an overwrite flag, a second file with the same bare name is
    // rejected.
    if (source != nullptr) zip_source_free(source);
    throw std::runtime_error("Cannot add \"" + file +
                             "\" to the archive: " + zip_strerror(archive));
  }
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
}

// Whether an entry name stays under the extraction folder: relative and without "..".
bool stays_inside(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  size_t start = 0;
  // Each segment between slashes or backslashes is compared whole. "a/../b" is refused at its ".."
  // segment, while "..a" and a trailing "/" pass. The <= bound also visits the last segment.
  while (start <= name.size()) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

void extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr)
    throw std::runtime_error("Cannot read \"" + target.string() + "\": " + zip_strerror(archive));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(entry, zip_fclose);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  char buffer[64 * 1024];
  zip_int64_t count;
  while (out && (count = zip_fread(entry, buffer, sizeof buffer)) > 0) out.write(buffer, count);
  if (!out || count < 0) throw std::runtime_error("Cannot extract \"" + target.string() + "\"");
}

}  // namespace

std::string setup_path_for_module(const std::string& module_file) {
  const fs::path file(module_file);
  const fs::path folder = file.parent_path();
  // Only the file name is compared, case-insensitively: /opt/qxb/bin/Setup.EXE gives
  // /opt/qxb/bin/files/setup.json.
  if (text::lower(file.filename().string()) == "setup.exe")
    return with_slash(folder.string()) + "files/setup.json";
  return with_slash(folder.parent_path().string()) + "files/setup.json";
}

std::string web_extension_directory_from(const std::string& setup_path) {
  std::error_code error;
  if (!fs::is_regular_file(setup_path, error)) throw std::runtime_error(setup_path + " not found");
  // A malformed or empty file makes settings nullopt and leaves folder empty, so the answer is
  // "/". An object or array member also becomes "" through value_or.
  const auto settings = TJSONObjectHelper::Parse(read_settings_text(setup_path));
  std::string folder;
  if (settings && settings->contains("diretorioWebextension"))
    folder = json_as_text((*settings)["diretorioWebextension"]).value_or("");
  return with_slash(folder);
}

std::string TIOUtils::GetApplicationName() {
  // The name is worked out once per process, on the first call; the language guarantees this for
  // function-local statics, even across threads.
  static const std::string name = own_file_name();
  return name;
}

std::string TIOUtils::GetApplicationPath() {
  return with_slash(fs::path(GetApplicationName()).parent_path().string());
}

std::string TIOUtils::GetApplicationTempDirectory(bool /*ACreateIfNotExists*/) {
  const std::string folder = GetApplicationPath() + "temp/";
  if (!fs::is_directory(folder)) fs::create_directory(folder);
  return folder;
}

std::string TIOUtils::GetTempDirectory() {
  const char* value = std::getenv("TMPDIR");
  return with_slash(value != nullptr && value[0] != '\0' ? value : "/tmp");
}

std::string TIOUtils::GetFileVersion(const std::string& AFile) {
  return rtl::ReadFileVersion(AFile);
}

std::string TIOUtils::GetSetupDirectory() {
  static std::mutex lock;
  static std::string kept;
  const std::lock_guard<std::mutex> guard(lock);
  // setup_path_for_module always appends "files/setup.json", so kept is never empty after the
  // first call and the path is worked out only once.
  if (kept.empty()) kept = setup_path_for_module(GetApplicationName());
  return kept;
}

std::string TIOUtils::GetWebExtensionDirectory() {
  return web_extension_directory_from(GetSetupDirectory());
}

std::string TIOUtils::EncodeFile(const std::string& AFileName) {
  return rtl::base64_encode(read_bytes(AFileName), 76);
}

std::string TIOUtils::DecodeFile(const std::string& AFileName, const std::string& ADestination) {
  // AFileName is the Base64 text itself, not a file name.
  write_bytes(ADestination, rtl::base64_decode(AFileName));
  return ADestination;
}

void TIOUtils::ZipFiles(std::vector<std::string> AFiles, const std::string& ADestination) {
  ZipHandle archive = open_archive(ADestination, ZIP_CREATE | ZIP_TRUNCATE);
  for (const auto& file : AFiles) add_to_archive(archive.get(), file);
  if (zip_close(archive.get()) != 0)
    throw std::runtime_error("Cannot write archive \"" + ADestination +
                             "\": " + zip_strerror(archive.get()));
  // zip_close has freed the archive on success, so the handle gives it up instead of discarding
  // it. On failure the handle discards it, so no archive is left.
  archive.release();
}

void TIOUtils::ZipFile(const std::string& AFileName, const std::string& ADestination) {
  ZipFiles({AFileName}, ADestination);
}

void TIOUtils::UnZipFiles(const std::string& AFileName, const std::string& ADestination) {
  ZipHandle archive = open_archive(AFileName, ZIP_RDONLY);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
    names.emplace_back(name != nullptr ? name : "");
    // Every name is checked before anything is created, so one bad entry anywhere leaves the
    // destination untouched.
    if (!stays_inside(names.back()))
      throw std::runtime_error("The archive entry \"" + names.back() + "\" of \"" + AFileName +
                               "\" would be written outside \"" + ADestination + "\"");
  }
  const fs::path root(ADestination);
  fs::create_directories(root);
  for (size_t i = 0; i < names.size(); ++i) {
    const fs::path target = root / names[i];
    // Names that end in "/" are folder entries. stays_inside has already refused empty names, so
    // back() is defined.
    if (names[i].back() == '/') {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    // i is also the entry's index in the archive, because the names were collected in index order.
    extract_entry(archive.get(), i, target);
  }
}

void TIOUtils::DeleteFilesFromFolder(const std::string& AFolder) {
  for (const auto& entry : fs::directory_iterator(AFolder)) {
    std::error_code error;
    // The error_code overloads skip an entry whose type check or removal fails instead of
    // throwing.
    if (!entry.is_directory(error)) fs::remove(entry.path(), error);
  }
}

}  // namespace qxb
