// The access log: one line per request, appended to logs/access_<module>_<yyyy-mm-dd>.log by a
// writer thread of its own, so that a request never waits on the file.
//
// AccessLogWriter is thread-safe: Append may be called from any thread. The writer gathers the
// lines of a short while (`batch`) into one write to a file it keeps open, opened again when the
// day's name changes or the file was removed or replaced. Lines still queued when Stop (or the
// destructor) runs are written before the thread ends.
#ifndef QXB_PLATFORM_WEB_ACCESS_LOG_H
#define QXB_PLATFORM_WEB_ACCESS_LOG_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/web/app.h"

namespace qxb::web {

class AccessLogWriter {
 public:
  // `folder` is created when missing (one level) at the first write; `module_name` is the module's
  // file name without folder and extension; `batch` is how long the writer gathers lines after the
  // first before writing them (how late a line may reach the file).
  AccessLogWriter(std::string folder, std::string module_name,
                  std::chrono::milliseconds batch = std::chrono::milliseconds(100));
  ~AccessLogWriter();
  AccessLogWriter(const AccessLogWriter&) = delete;
  AccessLogWriter& operator=(const AccessLogWriter&) = delete;

  // Queues `line` (without line end) for the file of the local date of `when`.
  void Append(std::time_t when, std::string line);
  // Writes what is queued and ends the writer thread. Later Appends are dropped.
  void Stop();
  // Blocks until every line queued before the call is written (tests, shutdown).
  void Flush();

  std::string FileNameFor(std::time_t when) const;

 private:
  struct Entry {
    std::time_t when;
    std::string line;
  };
  void Run();
  void Write(const std::vector<Entry>& batch);
  void WriteFile(const std::string& path, const std::string& text);

  const std::string folder_;
  const std::string module_name_;
  const std::chrono::milliseconds batch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::vector<Entry> queue_;
  uint64_t queued_ = 0;   // lines ever queued
  uint64_t written_ = 0;  // of those, lines the writer has handled
  bool idle_ = false;     // the writer waits for a first line: Append must wake it
  bool hurry_ = false;    // a Flush or Stop waits: write without gathering more
  bool stopping_ = false;
  bool finished_ = false;
  // The writer thread's own: the open file, its path and identity.
  int fd_ = -1;
  std::string open_path_;
  dev_t open_dev_ = 0;
  ino_t open_ino_ = 0;
  std::thread thread_;
};

// `text` fit for one line of a text log: CR, LF, TAB and the other bytes below 32 and DEL become
// "\r", "\n", "\t" and "\xHH", and a backslash becomes "\\" so that no escape can be faked;
// with `quote` a double quote becomes "\"" too (for fields written between quotes). Other bytes,
// UTF-8 included, stay as they are.
std::string EscapeLogText(std::string_view text, bool quote = false);

// The request logger: "client [dd/mm/yyyy hh:mm:ss] user-agent "METHOD path protocol" status
// length", recorded once the answer is final. What the client sent is written escaped
// (EscapeLogText), so that a request can never add or forge a line.
Middleware AccessLogger(std::shared_ptr<AccessLogWriter> writer);

}  // namespace qxb::web

#endif
