#include "platform/web/access_log.h"

#include <sys/stat.h>

#include <cstdio>

namespace qxb::web {
namespace {

std::string format_local(std::time_t when, const char* format) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

}  // namespace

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

AccessLogWriter::AccessLogWriter(std::string folder, std::string module_name)
    : folder_(std::move(folder)), module_name_(std::move(module_name)) {
  thread_ = std::thread([this] { Run(); });
}

AccessLogWriter::~AccessLogWriter() { Stop(); }

std::string AccessLogWriter::FileNameFor(std::time_t when) const {
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "access_" + module_name_ + "_" + format_local(when, "%Y-%m-%d") + ".log";
}

void AccessLogWriter::Append(std::time_t when, std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({when, std::move(line)});
  }
  wake_.notify_one();
}

void AccessLogWriter::Flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return (queue_.empty() && !writing_) || finished_; });
}

void AccessLogWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void AccessLogWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    while (!queue_.empty()) {
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      Write(entry);
      lock.lock();
      writing_ = false;
    }
    if (stopping_) {
      finished_ = true;
      drained_.notify_all();
      return;
    }
    drained_.notify_all();
  }
}

void AccessLogWriter::Write(const Entry& entry) {
  ::mkdir(folder_.c_str(), 0755);
  const std::string path = FileNameFor(entry.when);
  if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
    std::fwrite(entry.line.data(), 1, entry.line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
  } else {
    std::fprintf(stderr, "access log: cannot open %s\n", path.c_str());
  }
}

Middleware AccessLogger(std::shared_ptr<AccessLogWriter> writer) {
  return [writer](Request& request, Response& response, const Next& next) {
    const std::time_t started = std::time(nullptr);
    std::string head =
        EscapeLogText(request.remote_addr) + " [" + format_local(started, "%d/%m/%Y %H:%M:%S") +
        "] " + EscapeLogText(request.Header("User-Agent"), true) + " \"" +
        EscapeLogText(request.method, true) + " " + EscapeLogText(request.path, true) + " " +
        EscapeLogText(request.protocol, true) + "\" ";
    response.on_finished.push_back([writer, started, head = std::move(head)](const Response& done) {
      writer->Append(
          started, head + std::to_string(done.status) + " " + std::to_string(done.ContentLength()));
    });
    next();
  };
}

}  // namespace qxb::web
