// qxb-server: loads the extension module and serves it over HTTP/1.1.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "host/admin_listener.h"
#include "host/admin_request.h"
#include "host/module.h"
#include "host/options.h"
#include "host/server.h"
#include "platform/rtl/build_info.h"

namespace qxb::host {
namespace {

int fail(const std::string& message) {
  std::cerr << "qxb-server: " << message << std::endl;
  return 1;
}

// Every connection costs a descriptor: take all that the system allows the process.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// glibc gives each thread that allocates at once an arena of its own, up to eight per processor,
// and an arena keeps what its thread freed for the process: with dozens of workers, each large
// answer left its worker's arena grown by it. One arena per processor bounds how many such pools
// there are, and a fixed mapping threshold keeps every block of 128 KiB or more (an answer's
// text, the host's copy of it) in pages of its own, given back when freed; glibc would otherwise
// raise the threshold to the largest block freed and keep the next ones in the arenas.
void bound_allocator_arenas() {
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

std::string release() {
  return std::string("qxb-server ") + rtl::BuildRelease() + " (" + rtl::BuildCommit() + ")";
}

// `--check`: the module's lines, and the exit status of `nginx -t`.
int check(Module& module) {
  // On a thread of its own, as a request runs: what the module keeps per thread (its outgoing
  // calls' handles) goes with the thread, before the module is unloaded.
  ModuleAnswer answer;
  std::thread([&] { answer = ask_module(module, "/check"); }).join();
  std::cout << answer.body << std::flush;
  module.stop();
  if (answer.status == 0) return fail("the module did not answer the check");
  return answer.status == 200 ? 0 : 1;
}

int serve(Options options) {
  bound_allocator_arenas();
  // SIGINT and SIGTERM are taken by this thread alone, and stop the server gracefully: every
  // thread started later, the module's own included, inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  raise_descriptor_limit();
  resolve_defaults(options);
  std::string error;
  auto module = Module::load(options.module, error);
  if (!module) return fail(error);
  if (!module->start(options.threads, error)) return fail(error);
  if (options.check) return check(*module);

  Server server(*module, options);
  if (!server.listen(error)) {
    module->stop();
    return fail(error);
  }
  std::optional<AdminListener> admin;
  if (options.admin_port) {
    admin.emplace(*module, [&server] {
      return ServerFigures{server.open_connections(), server.body_memory_in_use()};
    });
    if (!admin->listen(options.admin_bind, *options.admin_port, error)) {
      module->stop();
      return fail(error);
    }
  }
  server.start();
  std::cout << "qxb-server listening on " << options.bind << ":" << server.port() << " (module "
            << options.module << ", " << options.threads << " workers, at most "
            << options.max_connections << " connections, " << (options.max_body_memory >> 20)
            << " MiB for request bodies; " << release() << ", " << module->description() << ")"
            << std::endl;
  if (admin) {
    admin->start();
    std::cout << "qxb-server admin listening on " << options.admin_bind << ":" << admin->port()
              << " (/live, /ready, /metrics)" << std::endl;
  }

  // Returns once a stop signal came and the last connection has been answered.
  const timespec tick{0, 100 * 1000 * 1000};
  bool stopping = false;
  while (!server.finished()) {
    const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
    if (!stopping && (signal == SIGINT || signal == SIGTERM)) {
      stopping = true;
      server.stop();
    }
  }
  server.wait();
  if (admin) admin->stop();
  module->stop();
  return 0;
}

}  // namespace
}  // namespace qxb::host

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << qxb::host::usage();
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << qxb::host::release() << std::endl;
    return 0;
  }
  std::string error;
  auto options = qxb::host::parse_options(args, error);
  if (!options) {
    std::cerr << "qxb-server: " << error << "\n" << qxb::host::usage();
    return 2;
  }
  // A client that goes away mid-answer must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return qxb::host::serve(*options);
  } catch (const std::exception& e) {
    return qxb::host::fail(e.what());
  }
}
