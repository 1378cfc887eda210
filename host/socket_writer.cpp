/*
 * Sends answers on client sockets. An AnswerWriter keeps its place across calls: write_to first
 * drains the head and the in-memory body through one scatter-gather sendmsg loop, then sends the
 * file body in turns of kFileTurnBytes, and on kWait the caller calls again later and resumes
 * where it stopped. send_at_once makes a single non-blocking attempt. stream_send is the one
 * writer that waits on the calling thread, polling for room and charging each wait to the
 * StopBudget.
 */
#include "host/socket_writer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace qxb::host {
namespace {

// After a send that moved nothing: whether to try again (interrupted), wait for the socket to
// drain, or give up on the peer.
enum class Retry { kAgain, kWait, kFailed };

// A send that returned 0 falls through to kFailed, as does any error other than EINTR, EAGAIN and
// EWOULDBLOCK.
Retry after_short_send(ssize_t sent) {
  if (sent < 0 && errno == EINTR) return Retry::kAgain;
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Retry::kWait;
  return Retry::kFailed;
}

// Waits until `fd` can take more bytes, at most `pause`. False on a timeout or a failed socket.
bool wait_writable(int fd, std::chrono::milliseconds pause) {
  pollfd ready{fd, POLLOUT, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, static_cast<int>(pause.count()));
  } while (polled < 0 && errno == EINTR);
  // A poll that returns 0 is a timeout and gives false. An error or hang-up bit also gives false,
  // even when POLLOUT is set beside it.
  return polled > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

void AnswerWriter::start(std::string head, std::string body) {
  head_ = std::move(head);
  body_ = std::move(body);
  written_ = 0;
  sent_ = 0;
}

Sent AnswerWriter::write_to(int fd) {
  const Sent buffered = write_buffered(fd);
  if (buffered != Sent::kAll) return buffered;
  return write_file(fd);
}

Sent AnswerWriter::write_buffered(int fd) {
  for (;;) {
    const std::size_t total = head_.size() + body_.size();
    if (written_ == total) break;
    iovec pieces[2];
    int count = 0;
    // written_ counts over head and body as one run of bytes. With a head of 100 and a body of
    // 500, written_ 60 sends {head+60, 40} and {body, 500} in one call; written_ 130 sends only
    // {body+30, 470}.
    if (written_ < head_.size()) {
      pieces[count++] = {head_.data() + written_, head_.size() - written_};
      pieces[count++] = {body_.data(), body_.size()};
    } else {
      pieces[count++] = {body_.data() + (written_ - head_.size()), total - written_};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL makes a gone peer return EPIPE, and so kFailed, instead of raising SIGPIPE.
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent > 0) {
      written_ += static_cast<std::size_t>(sent);
      sent_ += static_cast<std::uint64_t>(sent);
      continue;
    }
    const Retry retry = after_short_send(sent);
    if (retry == Retry::kAgain) continue;
    return retry == Retry::kWait ? Sent::kWait : Sent::kFailed;
  }
  // Resetting written_ along with the emptied strings makes total and written_ both 0. A later
  // write_to then passes straight on to the file body. sent_ keeps its count.
  head_.clear();
  std::string().swap(body_);
  written_ = 0;
  return Sent::kAll;
}

Sent AnswerWriter::write_file(int fd) {
  // turn counts only this call's bytes, and each send asks for no more than the rest of the turn.
  // After 1 MiB the call returns kWait even if the socket would take more; the file's position
  // stays in file_.
  for (std::size_t turn = 0; file_.remaining() > 0;) {
    if (turn >= kFileTurnBytes) return Sent::kWait;
    const ssize_t sent = file_.send_to(fd, kFileTurnBytes - turn);
    if (sent > 0) {
      turn += static_cast<std::size_t>(sent);
      sent_ += static_cast<std::uint64_t>(sent);
      continue;
    }
    const Retry retry = after_short_send(sent);
    if (retry == Retry::kAgain) continue;
    return retry == Retry::kWait ? Sent::kWait : Sent::kFailed;
  }
  file_ = FileSlice();
  return Sent::kAll;
}

bool send_at_once(int fd, std::string_view bytes) {
  ssize_t sent;
  do {
    sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  // A partial send is not retried. The untaken rest is dropped and the answer is false.
  return sent == static_cast<ssize_t>(bytes.size());
}

bool stream_send(int fd, std::string_view bytes, StopBudget& budget) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // A limit at or below zero means the budget has nothing left, so the write gives up without
    // waiting.
    const Clock::duration limit(budget.stream_pause_limit(now_ticks()));
    if (limit <= Clock::duration::zero()) return false;
    const auto from = now_ticks();
    // Rounding up keeps a limit under a millisecond from becoming a zero-timeout poll, which would
    // return at once.
    const bool ready = wait_writable(fd, std::chrono::ceil<std::chrono::milliseconds>(limit));
    // The time waited is charged whether or not the socket became writable.
    budget.streamed_wait(from, now_ticks());
    if (!ready) return false;
  }
  return true;
}

}  // namespace qxb::host
