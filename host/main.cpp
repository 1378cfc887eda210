// qxb-server: loads the extension module and serves it over HTTP/1.1.
#include <sys/resource.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <csignal>
#include <exception>
#include <iostream>
#include <thread>
#include <vector>

#include "host/module.h"
#include "host/options.h"
#include "host/server.h"

namespace qxb::host {
namespace {

int fail(const std::string& message) {
  std::cerr << "qxb-server: " << message << std::endl;
  return 1;
}

// Each connection catches what its own work throws; this is the last line, so that nothing a
// client provokes can end the process.
void run_guarded(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "qxb-server: error on an I/O thread: " << e.what() << std::endl;
    }
  }
}

void run_io(boost::asio::io_context& io, std::size_t count) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&io] { run_guarded(io); });
  for (auto& thread : threads) thread.join();
}

// Every connection costs a descriptor: take all that the system allows the process.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int serve(Options options) {
  raise_descriptor_limit();
  resolve_defaults(options);
  std::string error;
  auto module = Module::load(options.module, error);
  if (!module) return fail(error);
  if (!module->start(options.threads, error)) return fail(error);

  boost::asio::io_context io(static_cast<int>(options.io_threads));
  boost::asio::thread_pool workers(options.threads);
  Server server(io, workers, *module, options);
  if (!server.listen(error)) {
    workers.join();
    module->stop();
    return fail(error);
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&server](const boost::system::error_code& ec, int) {
    if (!ec) server.stop();
  });
  server.start();
  std::cout << "qxb-server listening on " << options.bind << ":" << server.local_endpoint().port()
            << " (module " << options.module << ", " << options.threads << " workers, at most "
            << options.max_connections << " connections, " << (options.max_body_memory >> 20)
            << " MiB for request bodies)" << std::endl;

  // Returns once the listener is closed and the last connection has been answered.
  run_io(io, options.io_threads);
  workers.join();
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
