// Finding a link's socket among the process's descriptors, and cutting it from another thread.
#include "platform/db/link_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/many_descriptors.h"
#include "tests/support/unanswered_port.h"

namespace qxb::db::detail {
namespace {

// A listening socket on `address` ("127.0.0.1"), on `port` or an ephemeral one (0); -1 when that
// port is taken there.
int listen_on(const char* address, unsigned port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  inet_pton(AF_INET, address, &end.sin_addr);
  end.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A link to `peer`, from `local` when given (with SO_REUSEPORT, so that two links may share it).
int connect_to(const Endpoint& peer, const std::optional<Endpoint>& local = std::nullopt) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in end{};
  end.sin_family = AF_INET;
  if (local) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    std::memcpy(&end.sin_addr, &local->address[12], 4);
    end.sin_port = htons(static_cast<uint16_t>(local->port));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&end), sizeof end), 0) << std::strerror(errno);
  }
  std::memcpy(&end.sin_addr, &peer.address[12], 4);
  end.sin_port = htons(static_cast<uint16_t>(peer.port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&end), sizeof end), 0) << std::strerror(errno);
  return fd;
}

Endpoint end_of(int fd, bool peer = false) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (peer)
    getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  else
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return *reported_endpoint(std::string(text) + "/" + std::to_string(ntohs(address.sin_port)));
}

Endpoint loopback(int port) {
  Endpoint end = server_endpoints("127.0.0.1", 3050).at(0);
  end.port = static_cast<unsigned>(port);
  return end;
}

TEST(LinkSocket, EndsAsTheServerReportsThemAndAsDefinitionsGiveThem) {
  const Endpoint v4 = *reported_endpoint("127.0.0.1/43452");
  EXPECT_EQ(v4.port, 43452u);
  // A server listening on IPv6 reports an IPv4 client in its mapped form: the same end.
  EXPECT_EQ(reported_endpoint("::ffff:127.0.0.1/43452"), v4);
  EXPECT_NE(reported_endpoint("127.0.0.2/43452"), v4);
  EXPECT_EQ(reported_endpoint("::1/3051")->port, 3051u);
  EXPECT_NE(reported_endpoint("::1/3051"), reported_endpoint("127.0.0.1/3051"));
  for (const char* text : {"127.0.0.1", "127.0.0.1/x", "127.0.0.1/0", "host/3050", ""})
    EXPECT_EQ(reported_endpoint(text), std::nullopt) << text;  // no port, or no address
  EXPECT_EQ(server_port(""), 3050u);
  EXPECT_EQ(server_port("30500"), 30500u);
  EXPECT_EQ(server_port("0"), std::nullopt);
  EXPECT_EQ(server_port("no-such-service-name"), std::nullopt);
  EXPECT_EQ(server_endpoints("127.0.0.1", 3050), std::vector<Endpoint>{loopback(3050)});
  EXPECT_EQ(server_endpoints("[::1]", 3050), std::vector<Endpoint>{*reported_endpoint("::1/3050")});
  EXPECT_EQ(server_endpoints("no-such-host.invalid", 3050), std::vector<Endpoint>{});
}

// The cut wakes a thread waiting on the link's own descriptor, whose number stays taken until
// its owner closes it: nothing else can be given that number meanwhile.
TEST(LinkSocket, ShuttingDownTheCopyWakesAWaitOnTheOriginalAndKeepsItsNumber) {
  testing::LoopbackPeer server(testing::LoopbackPeer::Accepted::Held);
  const int link = connect_to(loopback(server.port()));
  const int copy = dup_link_socket(end_of(link), {loopback(server.port())});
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
  close_link_socket(copy);
  close(link);
}

TEST(LinkSocket, NoLinkBetweenTheEndsFindsNothing) {
  testing::LoopbackPeer server(testing::LoopbackPeer::Accepted::Held);
  const int link = connect_to(loopback(server.port()));
  const Endpoint local = end_of(link);
  Endpoint other_address = local;
  other_address.address[15] ^= 2;  // 127.0.0.3
  Endpoint other_port = local;
  ++other_port.port;
  struct Case {
    const char* what;
    Endpoint local;
    Endpoint peer;
  } cases[] = {{"another peer port", local, loopback(server.port() + 1)},
               {"another local port", other_port, loopback(server.port())},
               {"another local address", other_address, loopback(server.port())}};
  for (const Case& c : cases) {
    LinkMiss miss = LinkMiss::kTaken;
    EXPECT_EQ(dup_link_socket(c.local, {c.peer}, &miss), -1) << c.what;
    EXPECT_EQ(miss, LinkMiss::kNone) << c.what;
  }
  close(link);
}

// However many descriptors the process holds, and wherever in their list the copy it makes falls,
// the link is found: a copy of a socket is that socket, never a second one.
TEST(LinkSocket, ALinkAmongManyDescriptorsIsFoundAndItsCopiesAreNotASecondOne) {
  testing::LoopbackPeer server(testing::LoopbackPeer::Accepted::Held);
  testing::ManyDescriptors many(1500);
  if (!many.ok()) GTEST_SKIP() << "the process may not open 1,500 descriptors";
  const int link = connect_to(loopback(server.port()));
  const int client_copy = dup(link);  // the client library may hold more than one
  const int copy = dup_link_socket(end_of(link), {loopback(server.port())});
  EXPECT_GE(copy, 0);
  if (copy >= 0) close_link_socket(copy);
  close(client_copy);
  close(link);
}

// Linux gives one local port to links to different servers: the link is told apart by its
// peer's address too.
TEST(LinkSocket, LinksThatShareALocalPortAreToldApartByTheirPeers) {
  const int first_server = listen_on("127.0.0.1", 0);
  ASSERT_GE(first_server, 0);
  const Endpoint first_peer = end_of(first_server);
  const int second_server = listen_on("127.0.0.2", first_peer.port);
  if (second_server < 0) GTEST_SKIP() << "port " << first_peer.port << " is taken on 127.0.0.2";
  const Endpoint second_peer = end_of(second_server);
  const int first = connect_to(first_peer, loopback(0));
  const Endpoint local = end_of(first);
  const int second = connect_to(second_peer, local);
  ASSERT_EQ(end_of(second), local);

  for (const Endpoint& peer : {first_peer, second_peer}) {
    const int copy = dup_link_socket(local, {peer});
    ASSERT_GE(copy, 0);
    EXPECT_EQ(end_of(copy, /*peer=*/true), peer);
    close_link_socket(copy);
  }
  for (const int fd : {first, second, first_server, second_server}) close(fd);
}

// Two links that share a local end, to two addresses of a server on one port (a name that
// resolves to both, each address taking links from the same local ports): told apart only by
// the peer each went to. Asked for either address, or for any address on the port, the match is
// ambiguous while neither is held, and takes no socket: a watcher that took the other's would cut
// a healthy link. Once one is held, the other is the only one left.
TEST(LinkSocket, LinksThatShareALocalEndAreNotTakenForOneAnother) {
  const int first_server = listen_on("127.0.0.1", 0);
  ASSERT_GE(first_server, 0);
  const Endpoint first_peer = end_of(first_server);
  const int second_server = listen_on("127.0.0.2", first_peer.port);
  if (second_server < 0) GTEST_SKIP() << "port " << first_peer.port << " is taken on 127.0.0.2";
  const Endpoint second_peer = end_of(second_server);
  const int first = connect_to(first_peer, loopback(0));
  const Endpoint local = end_of(first);
  const int second = connect_to(second_peer, local);
  ASSERT_EQ(end_of(second), local);

  const std::vector<Endpoint> both = {first_peer, second_peer};
  const std::vector<Endpoint> any = {any_address(first_peer.port)};
  struct Case {
    const char* what;
    std::vector<Endpoint> peers;
    bool first_held;
    std::optional<Endpoint> found;  // the peer of the socket taken; none: ambiguous
  } cases[] = {
      {"both addresses, neither held", both, false, std::nullopt},
      {"any address, neither held", any, false, std::nullopt},
      {"both addresses, the first held", both, true, second_peer},
      {"any address, the first held", any, true, second_peer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int held = c.first_held ? dup_link_socket(local, {first_peer}) : -1;
    ASSERT_EQ(held >= 0, c.first_held);
    LinkMiss miss = LinkMiss::kNone;
    const int copy = dup_link_socket(local, c.peers, &miss, first);
    if (c.found) {
      ASSERT_GE(copy, 0);
      EXPECT_EQ(end_of(copy, /*peer=*/true), *c.found);
      close_link_socket(copy);
    } else {
      EXPECT_EQ(copy, -1);
      EXPECT_EQ(miss, LinkMiss::kAmbiguous);
      if (copy >= 0) close_link_socket(copy);
    }
    if (held >= 0) close_link_socket(held);
  }
  for (const int fd : {first, second, first_server, second_server}) close(fd);
}

// The link's socket is found where its number was to be, and elsewhere when another file took
// that number first; a number that was no socket at all is passed over.
TEST(LinkSocket, TheNewestDescriptorIsTriedFirstAndAMissedOneIsStillFound) {
  testing::LoopbackPeer server(testing::LoopbackPeer::Accepted::Held);
  testing::ManyDescriptors many(1500);
  if (!many.ok()) GTEST_SKIP() << "the process may not open 1,500 descriptors";
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "another file took its number" : "at its number");
    const int newest = lowest_free_descriptor();
    const int other = elsewhere ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    const int link = connect_to(loopback(server.port()));
    EXPECT_EQ(link == newest, !elsewhere);
    LinkMiss miss = LinkMiss::kTaken;
    const int copy = dup_link_socket(end_of(link), {any_address(server.port())}, &miss, newest);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(end_of(copy), end_of(link));
    EXPECT_EQ(miss, LinkMiss::kNone);
    close_link_socket(copy);
    close(link);
    if (other >= 0) close(other);
  }
}

// A socket held by one watched link is never taken by another, until it is given up.
TEST(LinkSocket, ASocketHeldByOneLinkIsNotTakenByAnother) {
  testing::LoopbackPeer server(testing::LoopbackPeer::Accepted::Held);
  const int link = connect_to(loopback(server.port()));
  const int held = dup_link_socket(end_of(link), {loopback(server.port())});
  ASSERT_GE(held, 0);
  LinkMiss miss = LinkMiss::kNone;
  EXPECT_EQ(dup_link_socket(end_of(link), {loopback(server.port())}, &miss), -1);
  EXPECT_EQ(miss, LinkMiss::kTaken);
  close_link_socket(held);
  const int again = dup_link_socket(end_of(link), {loopback(server.port())});
  EXPECT_GE(again, 0);
  if (again >= 0) close_link_socket(again);
  close(link);
}

// A server is reached, or found silent, within the bound however it answers: a listener at once,
// by its name too (an address refused before the one that listens), a port nothing listens on
// fails at once (the client's attach then says why), and one whose SYNs are dropped is silent once
// the bound has passed, not after the kernel's two minutes of SYN retries.
TEST(ReachServer, EndsWithinItsBoundHoweverTheServerAnswers) {
  using Clock = std::chrono::steady_clock;
  testing::LoopbackPeer listening(testing::LoopbackPeer::Accepted::Held);
  testing::UnansweredPort unanswered;
  int closed_port = 0;
  close(testing::listen_on_loopback(1, closed_port));
  struct Case {
    const char* what;
    std::string server;
    int port;
    int64_t within_ms;
    Reach want;
  };
  const Case cases[] = {
      {"listening", "127.0.0.1", listening.port(), 2000, Reach::kConnected},
      {"listening, by name", "localhost", listening.port(), 2000, Reach::kConnected},
      {"nothing listens", "127.0.0.1", closed_port, 2000, Reach::kFailed},
      {"SYNs dropped", "127.0.0.1", unanswered.port(), 300, Reach::kSilent},
      {"SYNs dropped", "127.0.0.1", unanswered.port(), 1500, Reach::kSilent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", within " + std::to_string(c.within_ms) + " ms");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(reach_server(c.server, static_cast<unsigned>(c.port), c.within_ms), c.want);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(took, c.within_ms + 1000);
    if (c.want == Reach::kSilent) {
      EXPECT_GE(took, c.within_ms - 10);
    }
  }
}

// A link's socket counts as connected until the server closes or resets its side; keepalive on
// it finds a server gone silent within a minute rather than the kernel's two hours.
TEST(LinkSocket, ASocketTheServerClosedOrResetIsNoLongerConnected) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    int port = 0;
    const int listener = testing::listen_on_loopback(4, port);
    const int link = connect_to(loopback(port));
    const int server = accept(listener, nullptr, nullptr);
    EXPECT_TRUE(keep_link_alive(link));
    int on = 0, idle = 0, interval = 0, probes = 0;
    socklen_t length = sizeof on;
    getsockopt(link, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
    getsockopt(link, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
    getsockopt(link, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
    getsockopt(link, IPPROTO_TCP, TCP_KEEPCNT, &probes, &length);
    EXPECT_EQ(on, 1);
    EXPECT_LE(idle + interval * probes, 60);
    EXPECT_TRUE(link_connected(link));
    if (reset) {
      const linger now{1, 0};
      setsockopt(server, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(server);
    pollfd wait{link, POLLIN, 0};
    poll(&wait, 1, 2000);
    EXPECT_FALSE(link_connected(link));
    close(link);
    close(listener);
  }
}

}  // namespace
}  // namespace qxb::db::detail
