#include "host/options.h"

#include <charconv>
#include <functional>
#include <map>

namespace qxb::host {
namespace {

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
    if (value) options.*field = static_cast<T>(*value);
    return value.has_value();
  };
}

Setter text_setter(std::string Options::*field) {
  return [=](Options& options, const std::string& text) {
    options.*field = text;
    return !text.empty();
  };
}

Setter seconds_setter(std::chrono::seconds Options::*field) {
  return [=](Options& options, const std::string& text) {
    auto value = parse_number(text, 1, 24 * 3600);
    if (value) options.*field = std::chrono::seconds(*value);
    return value.has_value();
  };
}

const std::map<std::string, Setter>& setters() {
  static const std::map<std::string, Setter> table = {
      {"--module", text_setter(&Options::module)},
      {"--bind", text_setter(&Options::bind)},
      {"--port", number_setter(&Options::port, 0, 65535)},
      {"--threads", number_setter(&Options::threads, 1, 1024)},
      {"--io-threads", number_setter(&Options::io_threads, 1, 4)},
      {"--max-header-bytes", number_setter(&Options::max_header_bytes, 1024, 1024 * 1024)},
      {"--max-body-bytes", number_setter(&Options::max_body_bytes, 0, 1ull << 32)},
      {"--idle-timeout", seconds_setter(&Options::idle_timeout)},
      {"--read-timeout", seconds_setter(&Options::read_timeout)},
  };
  return table;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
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
      value = args[++i];
    }
    if (!setter->second(options, *value)) {
      error = "bad value for " + name + ": \"" + *value + "\"";
      return std::nullopt;
    }
  }
  if (options.module.empty()) {
    error = "--module PATH is required";
    return std::nullopt;
  }
  return options;
}

std::string usage() {
  return "usage: qxb-server --module PATH [--bind ADDR] [--port N] [--threads N]\n"
         "                  [--io-threads N] [--max-header-bytes N] [--max-body-bytes N]\n"
         "                  [--idle-timeout SECONDS] [--read-timeout SECONDS]\n"
         "defaults: --bind 127.0.0.1 --port 8080 --threads 64 --io-threads 2 (at most 4)\n"
         "          --max-header-bytes 16384 --max-body-bytes 33554432\n"
         "          --idle-timeout 30 --read-timeout 30\n";
}

}  // namespace qxb::host
