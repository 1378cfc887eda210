/*
 * Runs the built module the way the server runs it, but inside the test process. The constructor
 * builds a temporary install tree and starts the sibling services. It then admits a token and
 * writes setup.json with their address, and loads and starts the module behind a listener on a
 * port the system picks. The destructor takes these down in reverse order. Call sends each request
 * to that listener with the token as a bearer credential.
 */
#include "tests/api/module_host/module_host.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "host/module.h"
#include "host/options.h"
#include "host/server.h"
#include "tools/siblings/siblings.h"

namespace qxb::testing {

namespace fs = std::filesystem;

// Everything the host owns after construction; the destructor tears it down in its own order, not
// in member order.
struct ModuleHost::Impl {
  fs::path tree;
  std::unique_ptr<siblings::SiblingServices> siblings;
  std::unique_ptr<host::Module> module;
  std::unique_ptr<host::Server> server;
};

ModuleHost::ModuleHost(const std::string& module_path, nlohmann::ordered_json settings, int threads)
    : impl_(std::make_unique<Impl>()) {
  // mkdtemp rewrites the six X's in place and returns null on failure, hence the mutable string
  // passed through data().
  std::string pattern = (fs::temp_directory_path() / "qxb-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  impl_->tree = pattern;
  fs::create_directories(impl_->tree / "bin");
  fs::create_directories(impl_->tree / "files");
  fs::create_directories(impl_->tree / "logs");
  const fs::path module = impl_->tree / "bin" / "qxb.so";
  fs::copy_file(module_path, module);

  impl_->siblings = std::make_unique<siblings::SiblingServices>(siblings::Options{});
  impl_->siblings->Start();
  token_ = siblings::MakeToken(nlohmann::json{{"user", "tester"}, {"type", 1}});
  impl_->siblings->Admit(token_);
  // Written only after Start, since the address of the sibling services is known only then.
  settings["urlBase"] = impl_->siblings->base_url();
  settings["urlBaseExterna"] = impl_->siblings->base_url();
  std::ofstream(impl_->tree / "files" / "setup.json") << settings.dump(2);

  std::string error;
  host::Options options;
  options.module = module.string();
  // Port 0 lets the system choose a free port; the chosen one is read back after listen to build
  // base_url_.
  options.port = 0;
  options.threads = threads;
  impl_->module = host::Module::load(module.string(), error);
  // The module must be started before a server is built around it.
  if (!impl_->module || !impl_->module->start(options.threads, error)) {
    throw std::runtime_error(error);
  }
  impl_->server = std::make_unique<host::Server>(*impl_->module, options);
  if (!impl_->server->listen(error)) throw std::runtime_error(error);
  impl_->server->start();

  base_url_ = "http://127.0.0.1:" + std::to_string(impl_->server->port()) + "/api/qxb";
}

ModuleHost::~ModuleHost() {
  // Stop, then wait for the listener to finish, and only then stop the module, so no request
  // reaches a stopped module.
  if (impl_->server) impl_->server->stop();
  if (impl_->server) impl_->server->wait();
  if (impl_->module) impl_->module->stop();
  impl_->siblings.reset();
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(impl_->tree, ec);
}

http::Response ModuleHost::Call(const std::string& method, const std::string& path,
                                const std::string& body, const std::string& content_type,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
  http::Request request;
  request.BaseURL(base_url_ + path).AddHeader("Authorization", "Bearer " + token_);
  for (const auto& [name, value] : headers) request.AddHeader(name, value);
  // A body is attached only with a content type; a body passed with an empty content_type is
  // dropped.
  if (!content_type.empty()) request.AddBody(body, content_type);
  return request.Execute(method);
}

}  // namespace qxb::testing
