// The module served over HTTP as qxb-server serves it: a copy of the built module in a private
// install tree (bin/qxb.so, files/setup.json, logs/), loaded by the host's module loader and
// served by its listener on an ephemeral port of 127.0.0.1, in this process. The stand-in
// authentication service admits the token every call carries.
//
// Being in the test's process, the module shares its embedded Firebird engine: a test may open
// the database the module works on while the module has it open.
#ifndef QXB_TESTS_API_MODULE_HOST_MODULE_HOST_H
#define QXB_TESTS_API_MODULE_HOST_MODULE_HOST_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"

namespace qxb::testing {

class ModuleHost {
 public:
  // Lays out the tree around a copy of `module_path` with `settings` (the sibling services'
  // addresses are added) and starts everything, the host with `threads` workers. Throws
  // std::runtime_error when a step fails.
  ModuleHost(const std::string& module_path, nlohmann::ordered_json settings, int threads = 8);
  // Stops the listener, lets the module end its work, unloads it and removes the tree.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // "http://127.0.0.1:<port>/api/qxb".
  const std::string& base_url() const { return base_url_; }
  const std::string& token() const { return token_; }

  // A call of `method` on base_url() + `path` (its query string already encoded) with the token,
  // and a body of `content_type` when `content_type` is not empty.
  http::Response Call(const std::string& method, const std::string& path,
                      const std::string& body = "", const std::string& content_type = "",
                      const std::vector<std::pair<std::string, std::string>>& headers = {});
  http::Response Get(const std::string& path) { return Call("GET", path); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string base_url_;
  std::string token_;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_API_MODULE_HOST_MODULE_HOST_H
