// The extension module loaded into qxb-server: its shared object and its three entry points.
#ifndef QXB_HOST_MODULE_H
#define QXB_HOST_MODULE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/isapi/extension.h"

namespace qxb::host {

// Owns the dlopen handle. Create with load(), then start() once before serving; handle() may
// be called from many threads at once; stop() runs the module's shutdown and unloads it (the
// destructor does the same when stop() was not called after a successful start()).
class Module {
 public:
  // Loads the shared object at `path` and resolves the entry points. Answers nullptr and writes a
  // message naming the path and the loader's reason to `error` when either fails.
  static std::unique_ptr<Module> load(const std::string& path, std::string& error);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Runs the module's start-up (GetExtensionVersion), telling it the number of worker threads
  // that will call handle(). Answers false, with the reason in `error`, when the module reports
  // that its start-up failed.
  bool start(std::size_t workers, std::string& error);

  // Hands one request to the module; the module answers through the block's callbacks.
  std::uint32_t handle(ExtensionControlBlock& ecb) const { return http_extension_proc_(&ecb); }

  // Calls TerminateExtension (when start() succeeded) and unloads the shared object.
  void stop();

  const std::string& path() const { return path_; }
  // What the module's start-up said of itself ("qxb 1.0.0.0 (3f2a1bc)"); "" before start().
  const std::string& description() const { return description_; }

 private:
  Module(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  std::string description_;
  void* handle_;
  bool started_ = false;
  GetExtensionVersionFn get_extension_version_ = nullptr;
  HttpExtensionProcFn http_extension_proc_ = nullptr;
  TerminateExtensionFn terminate_extension_ = nullptr;
};

}  // namespace qxb::host

#endif
