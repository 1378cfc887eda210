// The socket writer over a socket pair whose buffers fill: what a full socket makes of each write.
#include "host/socket_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qxb::host {
namespace {

// A connected pair, the writing end non-blocking with a small send buffer.
class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    writer_ = fds[0];
    reader_ = fds[1];
    const int small = 4096;
    setsockopt(writer_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(writer_, F_SETFL, fcntl(writer_, F_GETFL) | O_NONBLOCK);
  }
  ~SocketPair() {
    close(writer_);
    close(reader_);
  }
  int writer() const { return writer_; }

  // Fills the writing end until it takes nothing more.
  void fill() const {
    const std::string piece(1024, 'f');
    while (send(writer_, piece.data(), piece.size(), MSG_DONTWAIT) > 0) {
    }
  }
  // Everything waiting at the reading end.
  std::string drain() const {
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = recv(reader_, piece, sizeof piece, MSG_DONTWAIT)) > 0;) {
      text.append(piece, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int writer_ = -1;
  int reader_ = -1;
};

TEST(SocketWriterTest, AnInterimAnswerGoesWholeOrNotAtAll) {
  SocketPair pair;
  EXPECT_TRUE(send_at_once(pair.writer(), "HTTP/1.1 100 Continue\r\n\r\n"));
  EXPECT_EQ(pair.drain(), "HTTP/1.1 100 Continue\r\n\r\n");
  pair.fill();
  EXPECT_FALSE(send_at_once(pair.writer(), "HTTP/1.1 100 Continue\r\n\r\n"));
}

// An answer larger than the socket takes waits for it without a thread (kWait), goes on where it
// stopped, then sends its file body; a peer gone fails it.
TEST(SocketWriterTest, AnAnswerGoesOutAsTheSocketTakesIt) {
  SocketPair pair;
  const std::string body(200 * 1024, 'b');
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("from the file", file);
  std::fflush(file);

  AnswerWriter writer;
  writer.file() = FileSlice::duplicate(fileno(file), 5, 8);
  writer.start("HEAD\r\n\r\n", body);
  std::string received;
  Sent sent = Sent::kWait;
  for (int turns = 0; sent == Sent::kWait && turns < 10'000; ++turns) {
    sent = writer.write_to(pair.writer());
    received += pair.drain();
  }
  EXPECT_EQ(sent, Sent::kAll);
  EXPECT_EQ(received, "HEAD\r\n\r\n" + body + "the file");
  std::fclose(file);

  writer.start("HEAD\r\n\r\n", body);
  pair.fill();
  EXPECT_EQ(writer.write_to(pair.writer()), Sent::kWait);
}

TEST(SocketWriterTest, AWriteToAPeerGoneFails) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  AnswerWriter writer;
  writer.start("HEAD\r\n\r\n", "body");
  EXPECT_EQ(writer.write_to(fds[0]), Sent::kFailed);
  EXPECT_FALSE(send_at_once(fds[0], "x"));
  close(fds[0]);
}

}  // namespace
}  // namespace qxb::host
