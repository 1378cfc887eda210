// A TCP relay on 127.0.0.1 (an ephemeral port) to a port of 127.0.0.1, as a proxy between a host
// and its database server is: the server sees the relay's address, not the client's. Cut() ends
// every connection it relays at once, as a lost link does (the client's next read or write fails);
// connections made after it are relayed again. SwallowAnswer(k) drops the k-th piece the server
// sends from then on and ends that connection, as a link lost while the answer was on its way
// does. Header-only; every member may be called from any thread.
#ifndef QXB_TESTS_SUPPORT_TCP_RELAY_H
#define QXB_TESTS_SUPPORT_TCP_RELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"

namespace qxb::testing {

class TcpRelay {
 public:
  explicit TcpRelay(unsigned target) : target_(target) {
    listener_ = listen_on_loopback(8, port_);
    accepting_ = std::thread([this] {
      for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;)
        pumps_.emplace_back([this, client] { pump(client); });
    });
  }
  ~TcpRelay() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    accepting_.join();
    Cut();
    for (auto& pump : pumps_) pump.join();
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  unsigned port() const { return static_cast<unsigned>(port_); }

  // Drops the `k`-th (from 1) read of what a server sends, counted over every connection from now
  // on, and ends the connection it came on instead of passing it on. A read is what one answer
  // of the server, or a few sent together, reaches the relay as.
  void SwallowAnswer(int k) {
    swallowed_ = false;
    answers_left_ = k;
  }
  // Whether the answer SwallowAnswer named came and was dropped.
  bool Swallowed() const { return swallowed_; }

  // Ends both sides of every connection relayed now.
  void Cut() {
    std::lock_guard lock(mutex_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }

 private:
  // Copies bytes both ways until either side ends.
  void pump(int client) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(target_));
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      {
        std::lock_guard lock(mutex_);
        open_.push_back(client);
        open_.push_back(server);
      }
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[16384];
      for (bool open = true; open && poll(ends, 2, -1) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
          if (ends[i].revents == 0) continue;
          ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
          if (n > 0 && i == 1 && answers_left_.load() > 0 && --answers_left_ == 0) {
            swallowed_ = true;
            open = false;
            break;
          }
          open = n > 0 && send_all(ends[1 - i].fd, buffer, static_cast<size_t>(n));
        }
      }
      std::lock_guard lock(mutex_);
      open_.erase(std::remove_if(open_.begin(), open_.end(),
                                 [&](int fd) { return fd == client || fd == server; }),
                  open_.end());
    }
    close(server);
    close(client);
  }

  // An end that has gone fails the send rather than raise SIGPIPE, which would end the test.
  static bool send_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
      const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  unsigned target_;
  int listener_ = -1;
  int port_ = 0;
  std::thread accepting_;
  std::vector<std::thread> pumps_;  // read by the destructor only once accepting_ has ended
  std::mutex mutex_;
  std::vector<int> open_;             // the descriptors of the connections being relayed
  std::atomic<int> answers_left_{0};  // SwallowAnswer's count down; 0: none to drop
  std::atomic<bool> swallowed_{false};
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_TCP_RELAY_H
