/*
 * Writes one access-log line per request to a file per local day. The middleware builds the line's
 * head when the request starts and adds status and length once the response finishes. The writer
 * queues lines under a mutex, and a background thread started in the constructor takes each batch
 * and writes it without holding the lock. queued_ and written_ count lines so that Flush can wait
 * for exactly the lines queued before it. Stop lets the thread drain the queue and then joins it.
 */
#include "platform/web/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace qxb::web {
namespace {

std::string format_local(std::time_t when, const char* format) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[64];
  // strftime answers 0 when the text does not fit, which gives an empty string.
  const size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

// The request's time as the line shows it. localtime_r takes the C library's time-zone lock,
// which every worker would queue on: each thread formats a second once.
const std::string& line_time(std::time_t when) {
  // Starting at -1, with the empty-text check, makes the first call on a thread always format.
  thread_local std::time_t formatted = -1;
  thread_local std::string text;
  if (when != formatted || text.empty()) {
    text = format_local(when, "%d/%m/%Y %H:%M:%S");
    formatted = when;
  }
  return text;
}

}  // namespace

// A backslash is always escaped, and a quote only when the text sits inside quotes, so no field
// can end early. Other control bytes and DEL become \xHH: byte 0x1B gives "\x1b". Bytes of 0x80
// and above pass unchanged.
std::string EscapeLogText(std::string_view text, bool quote) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || (quote && c == '"')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

AccessLogWriter::AccessLogWriter(std::string folder, std::string module_name,
                                 std::chrono::milliseconds batch)
    : folder_(std::move(folder)), module_name_(std::move(module_name)), batch_(batch) {
  // The thread starts after every member is built, because Run reads them at once.
  thread_ = std::thread([this] { Run(); });
}

AccessLogWriter::~AccessLogWriter() { Stop(); }

std::string AccessLogWriter::FileNameFor(std::time_t when) const {
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "access_" + module_name_ + "_" + format_local(when, "%Y-%m-%d") + ".log";
}

void AccessLogWriter::Append(std::time_t when, std::string line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // A line appended after Stop has begun is dropped.
    if (stopping_) return;
    queue_.push_back({when, std::move(line)});
    ++queued_;
    // The worker is woken only while it waits for a first entry; during its batch wait it takes
    // new lines when it swaps the queue.
    wake = idle_;
    idle_ = false;
  }
  if (wake) wake_.notify_one();
}

void AccessLogWriter::Flush() {
  std::unique_lock lock(mutex_);
  // The target is the count of lines queued up to this call; later lines are not waited for.
  const uint64_t target = queued_;
  if (written_ >= target || finished_) return;
  // hurry_ cuts short the worker's batch wait. finished_ also ends the wait, so a Flush racing
  // with shutdown cannot hang.
  hurry_ = true;
  wake_.notify_one();
  drained_.wait(lock, [&] { return written_ >= target || finished_; });
}

void AccessLogWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A second Stop, including the destructor's, returns at once.
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void AccessLogWriter::Run() {
  std::vector<Entry> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_ = true;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    idle_ = false;
    // The lines of the next moments share this wake and this write.
    wake_.wait_for(lock, batch_, [this] { return stopping_ || hurry_; });
    // hurry_ is cleared so that the next batch waits its full time again.
    hurry_ = false;
    batch.clear();
    batch.swap(queue_);
    // upto is read under the same lock as the swap, so written_ counts exactly the lines this
    // batch took.
    const uint64_t upto = queued_;
    lock.unlock();
    Write(batch);
    lock.lock();
    written_ = upto;
    // The loop ends only when no lines remain; lines appended during the last write run once more,
    // since both waits return at once while stopping_ is set.
    if (stopping_ && queue_.empty()) break;
    drained_.notify_all();
  }
  finished_ = true;
  lock.unlock();
  drained_.notify_all();
  // Only the worker thread touches fd_, so it is closed without the lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void AccessLogWriter::Write(const std::vector<Entry>& batch) {
  std::string path, text;
  std::optional<std::time_t> named;  // the time `path` was named for: a second's lines share it
  for (const Entry& entry : batch) {
    // The file name is computed once per run of lines with the same second. A change of day
    // flushes the gathered text to the old file first: lines at 23:59:59 and 00:00:00 go to two
    // files.
    if (named != entry.when) {
      std::string next = FileNameFor(entry.when);
      named = entry.when;
      if (next != path) {
        if (!text.empty()) WriteFile(path, text);
        text.clear();
        path = std::move(next);
      }
    }
    text += entry.line;
    text += '\n';
  }
  if (!text.empty()) WriteFile(path, text);
}

void AccessLogWriter::WriteFile(const std::string& path, const std::string& text) {
  // Someone may have removed or replaced the day's file (a clean-up of old logs): the lines go
  // to the file that has the name, as when every line opened it.
  struct stat named {};
  // The file is reopened when the name changes, or when the file at that name is gone or is a
  // different inode.
  if (fd_ >= 0 && (path != open_path_ || ::stat(path.c_str(), &named) != 0 ||
                   named.st_dev != open_dev_ || named.st_ino != open_ino_)) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    ::mkdir(folder_.c_str(), 0755);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    struct stat opened {};
    // On failure this file's lines of the batch are lost. fd_ stays -1, so the next batch tries to
    // open again.
    if (fd_ < 0 || ::fstat(fd_, &opened) != 0) {
      std::fprintf(stderr, "access log: cannot open %s\n", path.c_str());
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    open_path_ = path;
    open_dev_ = opened.st_dev;
    open_ino_ = opened.st_ino;
  }
  // One write per batch: with O_APPEND, lines of other writers of the file never land inside it.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    // An interrupted write is retried, and a partial write continues from where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "access log: cannot write %s\n", path.c_str());
      ::close(fd_);
      fd_ = -1;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

Middleware AccessLogger(std::shared_ptr<AccessLogWriter> writer) {
  return [writer](Request& request, Response& response, const Next& next) {
    // The request's start time stamps the line and also chooses its file.
    const std::time_t started = std::time(nullptr);
    std::string head = EscapeLogText(request.remote_addr) + " [" + line_time(started) + "] " +
                       EscapeLogText(request.Header("User-Agent"), true) + " \"" +
                       EscapeLogText(request.method, true) + " " +
                       EscapeLogText(request.path, true) + " " +
                       EscapeLogText(request.protocol, true) + "\" ";
    // The callback keeps its own copy of the shared writer, so the writer outlives every pending
    // line.
    response.on_finished.push_back([writer, started, head = std::move(head)](const Response& done) {
      writer->Append(
          started, head + std::to_string(done.status) + " " + std::to_string(done.ContentLength()));
    });
    next();
  };
}

}  // namespace qxb::web
