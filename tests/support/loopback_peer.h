// A TCP peer on 127.0.0.1 (an ephemeral port) that accepts connections and never speaks: what a
// caller may point an outgoing connection at, to see whether and how often it was dialled.
// Each accepted connection is either dropped at once (the caller's login fails at once) or held
// open until the peer is destroyed (the caller waits for an answer that never comes).
// Header-only; accepted() may be called from any thread.
#ifndef QXB_TESTS_SUPPORT_LOOPBACK_PEER_H
#define QXB_TESTS_SUPPORT_LOOPBACK_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace qxb::testing {

// A TCP socket listening on 127.0.0.1 on an ephemeral port, which `port` receives.
inline int listen_on_loopback(int backlog, int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(fd, backlog);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

class LoopbackPeer {
 public:
  enum class Accepted { Dropped, Held };

  explicit LoopbackPeer(Accepted mode) : mode_(mode) {
    fd_ = listen_on_loopback(64, port_);
    thread_ = std::thread([this] {
      for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
        if (mode_ == Accepted::Dropped) close(client);
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
      }
    });
  }
  ~LoopbackPeer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    if (mode_ == Accepted::Held) {
      for (const int client : clients_) close(client);
    }
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  // How many connections it has accepted so far.
  size_t accepted() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
  }

 private:
  const Accepted mode_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> clients_;  // closed already when dropped
};

}  // namespace qxb::testing

#endif
