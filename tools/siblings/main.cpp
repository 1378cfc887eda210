// qxb-siblings: runs the stand-in authentication and notification services until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tools/siblings/siblings.h"

namespace {

using qxb::siblings::Behaviour;
using qxb::siblings::Options;

// Printed after the offending argument on any parse error, and the program then exits with status
// 2.
constexpr const char* kUsage =
    "usage: qxb-siblings [--bind ADDR] [--port N] [--tokens FILE] [--record FILE] [--mails FILE]\n"
    "                    [--demo-token-file FILE] [--status RESOURCE=CODE] [--stall RESOURCE]\n"
    "                    [--stall-seconds N] [--endless RESOURCE] [--delay RESOURCE=MS]\n"
    "  RESOURCE is authorize, anonymous or emails; --status, --stall and --endless may repeat.\n"
    "  Prints the listening address (and the demo token) on standard output.\n";

// Holds what parse() gathers. Behaviours keep command-line order and are applied in that order, so
// a later one for the same resource replaces an earlier one, because each Behaviour sets only one
// thing.
struct Arguments {
  Options options;
  std::string demo_token_file;
  std::vector<std::pair<std::string, Behaviour>> behaviours;
};

bool is_resource(const std::string& name) {
  return name == qxb::siblings::kAuthorize || name == qxb::siblings::kAnonymous ||
         name == qxb::siblings::kEmails;
}

// Splits RESOURCE=CODE at the first '='. Without '=' or with an unknown resource it throws with
// the whole text, and a code std::stoi cannot read makes std::stoi throw. Either way main prints
// the usage. For example, emails=507 gives status 507 with a JSON error body.
std::pair<std::string, Behaviour> status_switch(const std::string& text) {
  const auto eq = text.find('=');
  const std::string resource = text.substr(0, eq);
  if (eq == std::string::npos || !is_resource(resource)) throw std::invalid_argument(text);
  Behaviour behaviour;
  behaviour.status = std::stoi(text.substr(eq + 1));
  behaviour.body = R"({"error":"status forced by qxb-siblings"})";
  return {resource, behaviour};
}

// Every switch takes the value after it, so a switch given last throws with its own name. A
// --stall, --endless or --delay whose value names no resource falls through to the final else and
// throws too.
Arguments parse(int argc, char** argv) {
  Arguments args;
  // This port is used when --port is absent. --port 0 lets the system choose a port, and the
  // listening line shows the one chosen.
  args.options.port = 8301;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(name);
    const std::string value = argv[++i];
    if (name == "--bind") {
      args.options.bind = value;
    } else if (name == "--port") {
      args.options.port = static_cast<unsigned short>(std::stoul(value));
    } else if (name == "--tokens") {
      args.options.tokens_file = value;
    } else if (name == "--record") {
      args.options.record_file = value;
    } else if (name == "--mails") {
      args.options.mails_file = value;
    } else if (name == "--demo-token-file") {
      args.demo_token_file = value;
    } else if (name == "--status") {
      args.behaviours.push_back(status_switch(value));
    } else if (name == "--stall" && is_resource(value)) {
      Behaviour stall;
      stall.stall = true;
      args.behaviours.emplace_back(value, stall);
    } else if (name == "--endless" && is_resource(value)) {
      Behaviour endless;
      endless.endless = true;
      args.behaviours.emplace_back(value, endless);
    } else if (name == "--delay" && value.find('=') != std::string::npos &&
               is_resource(value.substr(0, value.find('=')))) {
      Behaviour delayed;
      // Reads the milliseconds after the first '=': emails=250 delays each normal emails answer by
      // 250 ms.
      delayed.delay = std::chrono::milliseconds(std::stoul(value.substr(value.find('=') + 1)));
      args.behaviours.emplace_back(value.substr(0, value.find('=')), delayed);
    } else if (name == "--stall-seconds") {
      args.options.stall_time = std::chrono::seconds(std::stoul(value));
    } else {
      throw std::invalid_argument(name);
    }
  }
  return args;
}

// Truncates the file and writes the token and a newline. A failed open or write leaves the stream
// failed and throws, which main reports with exit status 1.
std::string write_demo_token(const std::string& path) {
  const std::string token =
      qxb::siblings::MakeToken({{"user", "demo"}, {"type", 1}, {"x-exercicio", 2026}});
  std::ofstream out(path, std::ios::trunc);
  out << token << '\n';
  if (!out) throw std::runtime_error("cannot write " + path);
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  try {
    args = parse(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "qxb-siblings: bad argument " << error.what() << "\n" << kUsage;
    return 2;
  }
  // Blocked before the server thread starts, so only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    // Its destructor stops the services, also when a later step throws.
    qxb::siblings::SiblingServices services(args.options);
    for (const auto& [resource, behaviour] : args.behaviours) {
      services.SetBehaviour(resource, behaviour);
    }
    // The demo token is admitted before Start, so it is accepted from the first request, and its
    // line comes before the listening line.
    if (!args.demo_token_file.empty()) {
      const std::string token = write_demo_token(args.demo_token_file);
      services.Admit(token);
      std::cout << "demo token: " << token << "\n";
    }
    services.Start();
    // std::endl flushes both lines, so a reader on a pipe sees them while the program waits for
    // its signal.
    std::cout << "qxb-siblings listening on " << services.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    services.Stop();
  } catch (const std::exception& error) {
    std::cerr << "qxb-siblings: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
