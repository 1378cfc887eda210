// A TCP port on 127.0.0.1 (an ephemeral one) whose handshakes go unanswered, as a server's do when
// a firewall drops the SYNs to it: a listening socket whose queue of connections not yet accepted
// is full (a backlog of 0 holds one, and one connection fills it), so the kernel drops every
// further SYN and the caller's connect() waits, retrying, for about two minutes. Header-only.
#ifndef QXB_TESTS_SUPPORT_UNANSWERED_PORT_H
#define QXB_TESTS_SUPPORT_UNANSWERED_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_peer.h"

namespace qxb::testing {

class UnansweredPort {
 public:
  UnansweredPort() {
    listener_ = listen_on_loopback(0, port_);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~UnansweredPort() {
    close(filler_);
    close(listener_);
  }
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  int filler_ = -1;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_UNANSWERED_PORT_H
