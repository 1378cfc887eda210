// Writes to a client's non-blocking socket. No write waits on the calling thread but the one of a
// streamed answer (stream_send): the module writes such an answer as it runs, on the thread that
// runs it, so that a slow reader holds no more of it in memory than the socket's own buffer.
#ifndef QXB_HOST_SOCKET_WRITER_H
#define QXB_HOST_SOCKET_WRITER_H

#include <cstddef>
#include <string>
#include <string_view>

#include "host/budgets.h"
#include "host/file_slice.h"

namespace qxb::host {

// How a write ended: all of it sent, the socket full (or the turn used up: wait until it can take
// more), or the peer gone.
enum class Sent { kAll, kWait, kFailed };

// One answer on its way out: its head, a body held in memory, and a file body sent from the page
// cache after them, never through a buffer of ours. Not thread-safe; one owner.
class AnswerWriter {
 public:
  // Takes the head and the body to send; the file body, if any, is put in file() beforehand.
  void start(std::string head, std::string body);
  // Where the exchange puts a file body.
  FileSlice& file() { return file_; }

  // Writes what the socket `fd` takes. A file body goes at most a turn (kFileTurnBytes) at a time,
  // so that a fast reader of a large file does not keep a thread from the other connections
  // (kWait then). A file that ends before its announced length (it shrank) fails the answer, and
  // the connection must close so that the client cannot take it for complete. Once kAll, the
  // answer's memory and file are let go.
  Sent write_to(int fd);
  // The bytes of the answer sent so far (since start).
  std::uint64_t sent() const { return sent_; }

 private:
  Sent write_buffered(int fd);
  Sent write_file(int fd);

  std::string head_;
  std::string body_;
  std::size_t written_ = 0;
  std::uint64_t sent_ = 0;
  FileSlice file_;
};

// What one turn of a file answer sends.
constexpr std::size_t kFileTurnBytes = 1024 * 1024;

// Sends all of `bytes` in one non-blocking send: false when the socket took less (nginx closes a
// connection whose interim answer does not go out whole).
bool send_at_once(int fd, std::string_view bytes);

// The blocking writer of a streamed answer: writes all of `bytes`, each wait for the socket within
// budget.stream_pause_limit and counted in it. False when the client has gone, stalled or spent
// the stop's budget.
bool stream_send(int fd, std::string_view bytes, StopBudget& budget);

}  // namespace qxb::host

#endif
