// The module's own file and folders, the settings file's location, Base64 of whole files, ZIP
// archives and the clearing of a folder.
//
// All members are thread-safe. Only GetSetupDirectory keeps state: the settings file's path,
// worked out once per process under a lock and never reset. Folders are answered with a trailing
// "/". Failures of the file system raise std::filesystem::filesystem_error or std::runtime_error
// with the path in the message.
#ifndef QXB_FRAMEWORK_UTILS_UTILS_IOUTILS_H
#define QXB_FRAMEWORK_UTILS_UTILS_IOUTILS_H

#include <string>
#include <vector>

namespace qxb {

class TIOUtils {
 public:
  // The absolute file name of the binary this code is linked into (qxb.so in the module, the
  // test program in a test), not the host process's executable.
  static std::string GetApplicationName();
  // The folder of GetApplicationName.
  static std::string GetApplicationPath();
  // GetApplicationPath + "temp/", created (one level) whenever it is missing, whatever the
  // argument says; a failure to create it throws std::filesystem::filesystem_error.
  static std::string GetApplicationTempDirectory(bool ACreateIfNotExists = true);
  // $TMPDIR when set and not empty, otherwise /tmp.
  static std::string GetTempDirectory();
  // The version stamped into `AFile` as "a.b.c.d"; "0.0.0.0" when it is missing or has none.
  static std::string GetFileVersion(const std::string& AFile);
  // The full path of "setup.json" for this module (see setup_path_for_module). Whether the file
  // exists is not tested; the first answer is kept for the process.
  static std::string GetSetupDirectory();
  // The settings file's "diretorioWebextension" (see web_extension_directory_from).
  static std::string GetWebExtensionDirectory();

  // The Base64 text of the file's bytes in lines of 76 characters joined by CR LF. Throws
  // std::runtime_error when the file cannot be read.
  static std::string EncodeFile(const std::string& AFileName);
  // Writes the bytes of the Base64 text `AFileName` (line breaks allowed) as the file
  // `ADestination`, created or replaced, and answers `ADestination`. Throws std::runtime_error
  // for text that is not Base64 or a file that cannot be written.
  static std::string DecodeFile(const std::string& AFileName, const std::string& ADestination);

  // Writes a new ZIP archive at `ADestination` (replacing any file there) holding each file of
  // `AFiles`, deflated, under its bare name. Throws std::runtime_error naming the file or archive
  // that failed; no archive is left behind then.
  static void ZipFiles(std::vector<std::string> AFiles, const std::string& ADestination);
  static void ZipFile(const std::string& AFileName, const std::string& ADestination);
  // Extracts every entry of the archive `AFileName` under the folder `ADestination` (created when
  // missing). An entry whose name is absolute or holds a ".." segment would land outside the
  // folder: the archive is refused with std::runtime_error before anything is written.
  static void UnZipFiles(const std::string& AFileName, const std::string& ADestination);
  // Deletes every file directly in `AFolder` (not its subfolders); files that cannot be deleted
  // are skipped. A missing folder throws std::filesystem::filesystem_error.
  static void DeleteFilesFromFolder(const std::string& AFolder);
};

// The settings file for the module file `module_file` (an absolute path): "files/setup.json" in
// the module's own folder when its name, lower-cased, is "setup.exe", otherwise in the parent of
// the module's folder (/opt/qxb/bin/qxb.so reads /opt/qxb/files/setup.json).
std::string setup_path_for_module(const std::string& module_file);

// The member "diretorioWebextension" of the settings file at `setup_path` as text ending with "/"
// (a missing member, one that is not text or a number, or a malformed file give "/"). Throws
// std::runtime_error "<setup_path> not found" when there is no such file, and EInvalidCast when
// it holds JSON that is not an object.
std::string web_extension_directory_from(const std::string& setup_path);

}  // namespace qxb

#endif
