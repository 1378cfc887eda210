/*
 * Turns the command-line arguments into Options through a table mapping each option name to a
 * setter that checks and stores its value, then checks the combinations no single setter can see.
 * Fields not given keep the values Options starts with; resolve_defaults, called separately, fills
 * max_connections and max_body_memory when they are still 0, from the descriptor limit and the
 * machine's memory. usage() describes the same options and defaults.
 */
#include "host/options.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>

namespace qxb::host {
namespace {

// Accepts only unsigned decimal digits covering the whole text: from_chars takes no sign or space,
// ptr != end rejects "80x", and ec rejects a number beyond 64 bits; "70000" for a port (max 65535)
// fails the range test.
std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t min,
                                          std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

using Setter = std::function<bool(Options&, const std::string&)>;

template <typename T>
Setter number_setter(T Options::*field, std::uint64_t min, std::uint64_t max) {
  return [=](Options& options, const std::string& text) {
    auto value = parse_number(text, min, max);
    // On a bad value the field keeps what it had, and false makes parse_options report the option.
    if (value) options.*field = static_cast<T>(*value);
    return value.has_value();
  };
}

Setter text_setter(std::string Options::*field) {
  return [=](Options& options, const std::string& text) {
    options.*field = text;
    // An empty value is stored but refused, so "--module=" fails as a bad value.
    return !text.empty();
  };
}

Setter seconds_setter(std::chrono::seconds Options::*field) {
  return [=](Options& options, const std::string& text) {
    // From one second to one day (86400 seconds).
    auto value = parse_number(text, 1, 24 * 3600);
    if (value) options.*field = std::chrono::seconds(*value);
    return value.has_value();
  };
}

const std::map<std::string, Setter>& setters() {
  // Built once on first use; names are matched exactly, with any "=value" already cut off.
  static const std::map<std::string, Setter> table = {
      {"--module", text_setter(&Options::module)},
      {"--bind", text_setter(&Options::bind)},
      {"--port", number_setter(&Options::port, 0, 65535)},
      {"--threads", number_setter(&Options::threads, 1, 1024)},
      {"--max-header-bytes", number_setter(&Options::max_header_bytes, 1024, kMaxHeaderBytesLimit)},
      {"--max-body-bytes", number_setter(&Options::max_body_bytes, 0, 1ull << 32)},
      {"--max-connections", number_setter(&Options::max_connections, 1, 1u << 20)},
      {"--max-body-memory", number_setter(&Options::max_body_memory, 1, 1ull << 40)},
      {"--idle-timeout", seconds_setter(&Options::idle_timeout)},
      {"--header-timeout", seconds_setter(&Options::header_timeout)},
      {"--read-timeout", seconds_setter(&Options::read_timeout)},
      {"--min-body-rate", number_setter(&Options::min_body_rate, 0, 1ull << 30)},
      {"--keepalive-requests", number_setter(&Options::keepalive_requests, 1, 1ull << 32)},
      {"--send-buffer", number_setter(&Options::send_buffer, 0, 1u << 30)},
      {"--admin-bind", text_setter(&Options::admin_bind)},
      {"--admin-port",
       [](Options& options, const std::string& text) {
         // Setting admin_port at all, even to 0 (a port the system picks), is what turns the admin
         // listener on.
         auto value = parse_number(text, 0, 65535);
         if (value) options.admin_port = static_cast<std::uint16_t>(*value);
         return value.has_value();
       }},
  };
  return table;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  bool admin_bind_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // Matched before the split at '=', so "--check=1" becomes the name "--check" and is refused as
    // unknown.
    if (name == "--check") {
      options.check = true;
      continue;
    }
    // The prefix test counts both "--admin-bind ADDR" and "--admin-bind=ADDR".
    admin_bind_given = admin_bind_given || name.rfind("--admin-bind", 0) == 0;
    std::optional<std::string> value;
    // Splits at the first '=', so "--bind=a=b" gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto setter = setters().find(name);
    if (setter == setters().end()) {
      error = "unknown option " + name;
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        error = "option " + name + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like: "--bind --port" sets bind to "--port".
      value = args[++i];
    }
    // A repeated option overwrites the earlier value.
    if (!setter->second(options, *value)) {
      error = "bad value for " + name + ": \"" + *value + "\"";
      return std::nullopt;
    }
  }
  if (options.module.empty()) {
    error = "--module PATH is required";
    return std::nullopt;
  }
  if (admin_bind_given && !options.admin_port) {
    error = "--admin-bind needs --admin-port";
    return std::nullopt;
  }
  // 0 means not given; resolve_defaults then makes its computed value at least max_body_bytes, so
  // only a given value needs this test.
  if (options.max_body_memory != 0 && options.max_body_memory < options.max_body_bytes) {
    error = "--max-body-memory must be at least --max-body-bytes";
    return std::nullopt;
  }
  return options;
}

void resolve_defaults(Options& options) {
  // Example: a soft limit of 1024 gives 896 connections, 65536 gives the cap of 4096, and 128 or
  // fewer gives 1.
  if (options.max_connections == 0) {
    // Descriptors are also needed for the listener, the database, the log files and the calls
    // to sibling services.
    constexpr std::uint64_t kReserved = 128;
    rlimit limit{};
    std::uint64_t descriptors = 1024;
    // When the limit cannot be read or is unlimited, 1024 descriptors are assumed.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      descriptors = limit.rlim_cur;
    }
    options.max_connections = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(descriptors > kReserved ? descriptors - kReserved : 1, 1, 4096));
  }
  if (options.max_body_memory == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // When sysconf cannot tell, 1 GiB of physical memory is assumed.
    const std::uint64_t physical =
        pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * page_size : 1ull << 30;
    // An eighth of memory kept between 64 MiB and 1 GiB: 256 MiB gives 64 MiB, 16 GiB gives 1 GiB;
    // then raised to max_body_bytes so one full body always fits.
    options.max_body_memory = std::max(
        std::clamp<std::uint64_t>(physical / 8, 64ull << 20, 1ull << 30), options.max_body_bytes);
  }
}

std::string usage() {
  return "usage: qxb-server --module PATH [--bind ADDR] [--port N] [--threads N]\n"
         "                  [--admin-port N [--admin-bind ADDR]] [--check]\n"
         "                  [--max-header-bytes N] [--max-body-bytes N]\n"
         "                  [--max-connections N] [--max-body-memory N]\n"
         "                  [--idle-timeout SECONDS] [--header-timeout SECONDS]\n"
         "                  [--read-timeout SECONDS] [--min-body-rate BYTES]\n"
         "                  [--keepalive-requests N] [--send-buffer BYTES]\n"
         "defaults: --bind 127.0.0.1 --port 8080 --threads 64\n"
         "          --max-header-bytes 16384 (at most 65535) --max-body-bytes 33554432\n"
         "          --max-connections: the descriptor limit less 128, at most 4096\n"
         "          --max-body-memory: an eighth of the physical memory, 64 MiB to 1 GiB\n"
         "          --idle-timeout 30 --header-timeout 20 --read-timeout 30\n"
         "          --min-body-rate 500 (bytes a second, after --header-timeout; 0: none)\n"
         "          --keepalive-requests 1000 --send-buffer 0 (the system's)\n"
         "          no admin listener; with --admin-port, --admin-bind 127.0.0.1\n"
         "--check: start the module, check its settings, databases, services and logs\n"
         "         folder, one line each, and exit 0 when all hold, 1 otherwise\n"
         "       qxb-server --version: the release and the commit it was built from\n";
}

}  // namespace qxb::host
