/*
 * Loads the module's shared object, finds its three entry points by name, and runs its start-up
 * and shutdown around the host's use of it. start() records whether start-up succeeded so that
 * stop() calls TerminateExtension only then, and stop() clears the handle so that a second call,
 * the destructor's included, does nothing.
 */
#include "host/module.h"

#include <dlfcn.h>

namespace qxb::host {
namespace {

std::string last_dl_error() {
  const char* reason = dlerror();
  return reason ? reason : "unknown reason";
}

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& fn, std::string& error) {
  // Clears any earlier loader error, so the reason reported after a failed dlsym is this lookup's.
  dlerror();
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (fn) return true;
  error = "entry point " + std::string(name) + " not found: " + last_dl_error();
  return false;
}

}  // namespace

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
  // Kept mapped after dlclose: the libraries it loaded (the Firebird client and engine) keep what
  // they made for the life of the process, and must still be there when the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    error = "cannot load module " + path + ": " + last_dl_error();
    return nullptr;
  }
  // Owned from here, so a module whose entry points are missing is unloaded by the destructor on
  // return (stop() then only calls dlclose, started_ being false).
  std::unique_ptr<Module> module(new Module(path, handle));
  std::string reason;
  // Stops at the first name not found, and `reason` names that one.
  if (!resolve(handle, "GetExtensionVersion", module->get_extension_version_, reason) ||
      !resolve(handle, "HttpExtensionProc", module->http_extension_proc_, reason) ||
      !resolve(handle, "TerminateExtension", module->terminate_extension_, reason)) {
    error = "cannot use module " + path + ": " + reason;
    return nullptr;
  }
  return module;
}

Module::~Module() { stop(); }

bool Module::start(std::size_t workers, std::string& error) {
  ExtensionVersion version{};
  version.host_workers = static_cast<std::uint32_t>(workers);
  if (get_extension_version_(&version) == 0) {
    error = "module " + path_ + " failed to start (GetExtensionVersion answered 0)";
    return false;
  }
  started_ = true;
  // Forces a terminator in case the module filled the whole description buffer.
  version.description[sizeof version.description - 1] = '\0';
  description_ = version.description;
  return true;
}

void Module::stop() {
  if (!handle_) return;
  if (started_) terminate_extension_(0);
  started_ = false;
  dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace qxb::host
