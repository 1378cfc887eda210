// Finding a link's socket among the process's descriptors, and cutting it from another thread.
#include "platform/db/link_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/support/loopback_peer.h"

namespace qxb::db::detail {
namespace {

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

unsigned local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(LinkSocket, PortsAsTheServerReportsThemAndAsDefinitionsGiveThem) {
  EXPECT_EQ(reported_port("127.0.0.1/43452"), 43452u);
  EXPECT_EQ(reported_port("::1/3051"), 3051u);
  EXPECT_EQ(reported_port("127.0.0.1"), std::nullopt);  // a server that reports no port
  EXPECT_EQ(reported_port("127.0.0.1/x"), std::nullopt);
  EXPECT_EQ(reported_port(""), std::nullopt);
  EXPECT_EQ(server_port(""), 3050u);
  EXPECT_EQ(server_port("30500"), 30500u);
  EXPECT_EQ(server_port("0"), std::nullopt);
  EXPECT_EQ(server_port("no-such-service-name"), std::nullopt);
}

// The cut wakes a thread waiting on the link's own descriptor, whose number stays taken until
// its owner closes it: nothing else can be given that number meanwhile.
TEST(LinkSocket, ShuttingDownTheCopyWakesAWaitOnTheOriginalAndKeepsItsNumber) {
  testing::LoopbackPeer server(testing::LoopbackPeer::Accepted::Held);
  const int link = connect_to(server.port());
  const int copy = dup_link_socket(local_port(link), static_cast<unsigned>(server.port()));
  ASSERT_GE(copy, 0);
  EXPECT_NE(copy, link);

  auto waiting = std::async(std::launch::async, [link] {
    pollfd wait{link, POLLIN, 0};
    int ready = poll(&wait, 1, 20000);
    char byte;
    return ready == 1 && recv(link, &byte, 1, 0) == 0;  // woken, and the link reads its end
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  shutdown(copy, SHUT_RDWR);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());

  const int next = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(next, link);
  EXPECT_NE(next, copy);
  close(next);
  close(copy);
  close(link);
}

TEST(LinkSocket, NoLinkOrAnotherPeersPortFindsNothing) {
  testing::LoopbackPeer server(testing::LoopbackPeer::Accepted::Held);
  const int link = connect_to(server.port());
  EXPECT_EQ(dup_link_socket(local_port(link), static_cast<unsigned>(server.port()) + 1), -1);
  EXPECT_EQ(dup_link_socket(local_port(link) + 1, static_cast<unsigned>(server.port())), -1);
  close(link);
}

}  // namespace
}  // namespace qxb::db::detail
