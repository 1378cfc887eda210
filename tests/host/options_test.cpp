/*
 * Checks the host's command-line parsing. parse_options turns an argument list into Options, or
 * refuses it: the result is then empty and the error string names the option at fault. Each value
 * may be written as "--name value" or as "--name=value". resolve_defaults runs after a successful
 * parse and fills in the limits that are left to the machine, while keeping any value that was
 * given.
 */
#include "host/options.h"

#include <gtest/gtest.h>

namespace qxb::host {
namespace {

TEST(HostOptionsTest, DefaultsAndGivenValues) {
  std::string error;
  // --module is the one option that must always be given (the first refusals below show this), so
  // this call shows every other field at its default.
  auto defaults = parse_options({"--module", "/opt/qxb/bin/qxb.so"}, error);
  ASSERT_TRUE(defaults) << error;
  EXPECT_EQ(defaults->module, "/opt/qxb/bin/qxb.so");
  EXPECT_EQ(defaults->bind, "127.0.0.1");
  EXPECT_EQ(defaults->port, 8080);
  EXPECT_EQ(defaults->threads, 64u);
  EXPECT_EQ(defaults->max_header_bytes, 16u * 1024);
  EXPECT_EQ(defaults->max_body_bytes, 32u * 1024 * 1024);
  EXPECT_EQ(defaults->idle_timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults->header_timeout, std::chrono::seconds(20));
  EXPECT_EQ(defaults->read_timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults->min_body_rate, 500u);
  EXPECT_EQ(defaults->keepalive_requests, 1000u);
  EXPECT_EQ(defaults->send_buffer, 0u);
  EXPECT_FALSE(defaults->check);
  EXPECT_FALSE(defaults->admin_port) << "the admin listener is off unless asked for";

  // Both spellings are mixed here. Zero is accepted for the port, the body size and the body rate,
  // whereas --threads and --keepalive-requests refuse zero.
  auto given =
      parse_options({"--bind=0.0.0.0", "--port", "0", "--threads=8", "--max-body-bytes", "0",
                     "--read-timeout", "5", "--header-timeout=7", "--min-body-rate", "0",
                     "--keepalive-requests", "7", "--send-buffer", "65536", "--module", "m.so"},
                    error);
  ASSERT_TRUE(given) << error;
  EXPECT_EQ(given->bind, "0.0.0.0");
  EXPECT_EQ(given->port, 0);
  EXPECT_EQ(given->threads, 8u);
  EXPECT_EQ(given->max_body_bytes, 0u);
  EXPECT_EQ(given->read_timeout, std::chrono::seconds(5));
  EXPECT_EQ(given->header_timeout, std::chrono::seconds(7));
  EXPECT_EQ(given->min_body_rate, 0u);
  EXPECT_EQ(given->keepalive_requests, 7u);
  EXPECT_EQ(given->send_buffer, 65536u);

  // --check is a flag and takes no value. The admin listener exists only once --admin-port is
  // given.
  auto admin = parse_options({"--module", "m.so", "--check", "--admin-port", "0"}, error);
  ASSERT_TRUE(admin) << error;
  EXPECT_TRUE(admin->check);
  EXPECT_EQ(admin->admin_port, 0) << "a port of 0 asks for a free one";
  EXPECT_EQ(admin->admin_bind, "127.0.0.1") << "loopback when the address is left out";
  admin = parse_options({"--module", "m.so", "--admin-bind=::1", "--admin-port=9101"}, error);
  ASSERT_TRUE(admin) << error;
  EXPECT_EQ(admin->admin_bind, "::1");
  EXPECT_EQ(admin->admin_port, 9101);

  // Left to the machine unless given; never below one connection or one whole body.
  Options resolved = *defaults;
  // The bounds checked here are the only contract: 1 to 4096 connections, and enough body memory
  // to hold one whole body.
  resolve_defaults(resolved);
  EXPECT_GE(resolved.max_connections, 1u);
  EXPECT_LE(resolved.max_connections, 4096u);
  EXPECT_GE(resolved.max_body_memory, resolved.max_body_bytes);
  auto chosen = parse_options(
      {"--module", "m.so", "--max-connections", "10", "--max-body-memory", "33554432"}, error);
  ASSERT_TRUE(chosen) << error;
  // Given values pass through unchanged. 33554432 is the default max_body_bytes (32 * 1024 *
  // 1024), so the memory limit still covers one body.
  resolve_defaults(*chosen);
  EXPECT_EQ(chosen->max_connections, 10u);
  EXPECT_EQ(chosen->max_body_memory, 33554432u);
}

TEST(HostOptionsTest, RefusesBadOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  // Each case must be refused, with message_part inside the error. The cases cover out-of-range
  // values (port 65536 or -1), trailing text (80x), zero where at least one is needed, header
  // limits that are too small or too large, body memory below the body size (1000 < 1001), a
  // missing value, an empty --module and an unknown option.
  const Case cases[] = {
      {{}, "--module"},
      {{"--port", "8080"}, "--module"},
      {{"--module", "m.so", "--port", "65536"}, "--port"},
      {{"--module", "m.so", "--port", "-1"}, "--port"},
      {{"--module", "m.so", "--port", "80x"}, "--port"},
      {{"--module", "m.so", "--threads", "0"}, "--threads"},
      {{"--module", "m.so", "--idle-timeout", "0"}, "--idle-timeout"},
      {{"--module", "m.so", "--header-timeout", "0"}, "--header-timeout"},
      {{"--module", "m.so", "--max-header-bytes", "10"}, "--max-header-bytes"},
      {{"--module", "m.so", "--max-header-bytes", "65536"}, "--max-header-bytes"},
      {{"--module", "m.so", "--max-connections", "0"}, "--max-connections"},
      {{"--module", "m.so", "--min-body-rate", "-1"}, "--min-body-rate"},
      {{"--module", "m.so", "--min-body-rate", "fast"}, "--min-body-rate"},
      {{"--module", "m.so", "--keepalive-requests", "0"}, "--keepalive-requests"},
      {{"--module", "m.so", "--max-body-memory", "1000", "--max-body-bytes", "1001"},
       "--max-body-memory"},
      {{"--module", "m.so", "--threads"}, "needs a value"},
      {{"--module="}, "--module"},
      {{"--module", "m.so", "--verbose"}, "unknown option --verbose"},
      {{"--module", "m.so", "--admin-port", "65536"}, "--admin-port"},
      {{"--module", "m.so", "--admin-bind", "0.0.0.0"}, "--admin-bind needs --admin-port"},
  };
  for (const auto& c : cases) {
    std::string error;
    // message_part is printed here only to show which case failed.
    EXPECT_FALSE(parse_options(c.args, error)) << c.message_part;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qxb::host
