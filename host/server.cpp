#include "host/server.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/admin_figures.h"

namespace qxb::host {
namespace {

Options with_defaults(Options options) {
  resolve_defaults(options);
  return options;
}

// The tags of the two descriptors in the epoll set that are not connections.
char listen_tag;
char wake_tag;

}  // namespace

Server::Server(const Module& module, const Options& options)
    : module_(module),
      options_(with_defaults(options)),
      body_budget_(options_.max_body_memory),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      shared_{module_, options_, body_budget_, epoll_fd_} {
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    throw std::runtime_error(std::string("cannot set up the event loop: ") + std::strerror(errno));
  }
  // Level-triggered and never disarmed: once written, every waiting thread sees it.
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &wake_tag;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
}

Server::~Server() {
  stop();
  wait();
  listen_fd_ = UniqueFd();
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

bool Server::listen(std::string& error) {
  UniqueFd fd = open_listener(options_.bind, options_.port, port_, error);
  if (!fd) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = &listen_tag;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd.get(), &event) != 0) {
    error = "cannot listen on " + options_.bind + ":" + std::to_string(options_.port) + ": " +
            std::strerror(errno);
    return false;
  }
  listen_fd_ = std::move(fd);
  return true;
}

void Server::start() {
  for (std::size_t i = 0; i < options_.threads; ++i) {
    threads_.emplace_back([this] { serve_events(); });
  }
  threads_.emplace_back([this] { watch_deadlines(); });
}

void Server::serve_events() {
  // sendfile cannot be told MSG_NOSIGNAL: a reader gone mid-answer must end its connection only,
  // also in a process that does not ignore SIGPIPE.
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
  for (;;) {
    epoll_event event{};
    const int count = epoll_wait(epoll_fd_, &event, 1, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      std::fprintf(stderr, "qxb-server: waiting for connections failed: %s\n",
                   std::strerror(errno));
      return;
    }
    if (count == 0) continue;
    if (event.data.ptr == &wake_tag) {
      if (finished()) return;
      continue;
    }
    if (event.data.ptr == &listen_tag) {
      accept_all();
      continue;
    }
    // Armed only while the session list holds it, and one-shot: this thread is its only user.
    auto session = static_cast<Session*>(event.data.ptr)->shared_from_this();
    session->on_event();
  }
}

void Server::accept_all() {
  std::lock_guard lock(listen_mutex_);
  if (!listen_fd_) return;
  for (;;) {
    UniqueFd fd;
    const Accept accepted = accept_connection(listen_fd_.get(), options_.send_buffer, fd);
    if (accepted == Accept::kDrained) {
      // Nobody waits at the door any more.
      std::lock_guard state(mutex_);
      blocked_since_ = 0;
    }
    if (accepted != Accept::kConnection) break;
    try {
      // The descriptor is the session's once it is made; closed here when it cannot be.
      auto session =
          std::make_shared<Session>(static_cast<ConnectionOwner&>(*this), shared_, std::move(fd));
      // A connection past the cap is closed at once (the session goes with its last reference).
      const Room room = add(session);
      if (room == Room::kFree && !session->start()) remove(session.get());
      // The next ones wait in the listening socket's queue until this one is let in.
      if (room == Room::kSoon) return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qxb-server: connection refused: %s\n", e.what());
    }
  }
  arm_listener();
}

void Server::arm_listener() {
  if (!listen_fd_) return;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = &listen_tag;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_.get(), &event);
}

void Server::watch_deadlines() {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    changed_.wait_for(lock, kDeadlineTick);
    std::vector<std::shared_ptr<Session>> open;
    open.reserve(sessions_.size());
    for (auto& [key, session] : sessions_) open.push_back(session);
    lock.unlock();
    const auto now = now_ticks();
    for (auto& session : open) session->check_deadline(now);
    open.clear();
    // The graces of the connections waiting for a request run out with time, not on an event.
    admit_pending();
    lock.lock();
  }
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(listen_mutex_);
    if (listen_fd_) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_.get(), nullptr);
      listen_fd_ = UniqueFd();
    }
  }
  std::vector<std::shared_ptr<Session>> open;
  std::shared_ptr<Session> pending;
  {
    std::lock_guard lock(mutex_);
    pending = std::move(pending_);
    pending_waits_.store(false);
    for (auto& [key, session] : sessions_) open.push_back(session);
    if (sessions_.empty()) finished_ = true;
  }
  for (auto& session : open) session->on_stop();
  if (open.empty()) wake_all();
}

bool Server::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Server::wait() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void Server::wake_all() {
  changed_.notify_all();
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // Already readable: the threads see it either way.
  }
}

void Server::place_held() {
  if (pending_waits_.load(std::memory_order_acquire)) admit_pending();
}

// A connection evicted to make room holds its descriptor until its own thread has closed it. While
// a batch of them is on its way out, a new connection is kept aside, and no more are accepted,
// until one of them has closed (remove lets it in then): the clients that were evicted come back as
// fast as they are closed, and turning the new one away would let them take the room as often as
// a client that sends a request. Nothing waits meanwhile: the connections behind it stay in the
// listening socket's queue.
Room Server::add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  if (stopping()) return Room::kNone;
  const Room room = find_room();
  if (room == Room::kFree) sessions_.emplace(session.get(), session);
  if (room == Room::kSoon) {
    pending_ = session;
    pending_waits_.store(true, std::memory_order_release);
    pending_since_ = now_ticks();
    if (blocked_since_ == 0) blocked_since_ = pending_since_;
  }
  return room;
}

Room Server::find_room() {
  if (sessions_.size() - evicting_ < options_.max_connections) return Room::kFree;
  bool soon = false;
  if (make_room(soon) > 0) return Room::kFree;
  return evicting_ > 0 || soon ? Room::kSoon : Room::kNone;
}

std::size_t Server::make_room(bool& soon) {
  const std::size_t batch = eviction_batch(options_.max_connections);
  if (evicting_ >= batch) return 0;
  const auto now = now_ticks();
  std::vector<Occupant> occupants;
  std::vector<Session*> open;
  occupants.reserve(sessions_.size());
  open.reserve(sessions_.size());
  for (const auto& [key, session] : sessions_) {
    occupants.push_back({.waiting = session->waiting(),
                         .served = session->served(),
                         .waiting_since = session->waiting_since(),
                         .transferring = session->transferring(),
                         .behind_rate = session->behind_rate(now)});
    open.push_back(key);
  }
  const RoomPlan plan =
      plan_room(occupants, now, door_blocked(blocked_since_, now), batch - evicting_);
  soon = plan.soon;
  std::size_t evicted = 0;
  for (const std::size_t index : plan.evict) {
    if (open[index]->evict(now)) ++evicted;
  }
  evicting_ += evicted;
  host_figures().connections_evicted.fetch_add(evicted, std::memory_order_relaxed);
  return evicted;
}

// Under mutex_: lets the connection kept aside in when there is room now, or turns it away when
// there is none, or when it has waited as long as every body that arrived before it needs to be
// in or cut by the minimum rate. Answers it when it leaves the waiting place, and whether it was
// let in.
std::shared_ptr<Session> Server::take_pending(bool& added) {
  added = false;
  if (!pending_ || stopping()) return nullptr;
  const Room room = find_room();
  if (room == Room::kSoon &&
      !newcomer_gives_up(Clock::duration(now_ticks() - pending_since_),
                         std::chrono::duration_cast<Clock::duration>(options_.header_timeout))) {
    return nullptr;
  }
  added = room == Room::kFree;
  if (added) sessions_.emplace(pending_.get(), pending_);
  pending_waits_.store(false, std::memory_order_release);
  return std::move(pending_);
}

void Server::admit_pending() {
  bool added = false;
  std::shared_ptr<Session> next;
  {
    std::lock_guard lock(mutex_);
    next = take_pending(added);
  }
  if (!next) return;
  if (added && !next->start()) remove(next.get());
  // accept_all returns as soon as it has kept a connection aside: listen_mutex_ is free by then.
  std::lock_guard lock(listen_mutex_);
  arm_listener();
}

std::size_t Server::open_connections() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void Server::remove(Session* session) {
  bool last = false;
  bool listen_again = false;
  std::shared_ptr<Session> gone;
  std::shared_ptr<Session> next;
  bool next_added = false;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end()) return;
    gone = std::move(found->second);
    sessions_.erase(found);
    if (gone->evicted()) --evicting_;
    // The connection kept aside is let in (or turned away when every place holds a request); once
    // the server stops, stop() closes it.
    next = take_pending(next_added);
    listen_again = next != nullptr;
    if (stopping() && sessions_.empty()) last = finished_ = true;
  }
  if (next_added && !next->start()) remove(next.get());
  // accept_all returns as soon as it has kept a connection aside: listen_mutex_ is free by then.
  if (listen_again) {
    std::lock_guard lock(listen_mutex_);
    arm_listener();
  }
  if (last) wake_all();
}

}  // namespace qxb::host
