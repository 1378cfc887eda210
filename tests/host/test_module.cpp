// A small extension module for the host tests: echoes what it received, sleeps on request,
// fails on request, answers files, and leaves a trace of its shutdown in the file named by
// QXB_HOST_TEST_MARKER.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/isapi/extension.h"

namespace {

std::string_view view(QxbBytes bytes) { return {bytes.data, bytes.size}; }

QxbBytes bytes(std::string_view text) { return {text.data(), text.size()}; }

void mark(const char* line) {
  const char* marker = std::getenv("QXB_HOST_TEST_MARKER");
  if (!marker) return;
  if (FILE* file = std::fopen(marker, "a")) {
    std::fputs(line, file);
    std::fclose(file);
  }
}

uint32_t answer(ExtensionControlBlock* ecb, std::string_view body) {
  ecb->set_status(ecb, 200);
  ecb->add_header(ecb, bytes("Content-Type"), bytes("text/plain"));
  ecb->write_body(ecb, bytes(body));
  return QXB_STATUS_SUCCESS;
}

uint32_t echo(ExtensionControlBlock* ecb) {
  std::string text;
  text.append("method ").append(view(ecb->method)).append("\n");
  text.append("path ").append(view(ecb->path)).append("\n");
  text.append("query ").append(view(ecb->query_string)).append("\n");
  text.append("protocol ").append(view(ecb->protocol)).append("\n");
  text.append("remote ").append(view(ecb->remote_addr)).append("\n");
  for (size_t i = 0; i < ecb->header_count; ++i) {
    const QxbHeader& header = ecb->headers[i];
    text.append("header ").append(view(header.name)).append(": ").append(view(header.value));
    text.append("\n");
  }
  text.append("body ").append(view(ecb->body));
  return answer(ecb, text);
}

// Sets a status and headers, tries what the host must refuse or own, and writes no body. Header
// X-Refused tells which of those calls the host refused ("1") or accepted ("0").
uint32_t headers_only(ExtensionControlBlock* ecb) {
  ecb->set_status(ecb, 201);
  ecb->add_header(ecb, bytes("X-Test"), bytes("set"));
  std::string refused;
  for (int result :
       {ecb->set_status(ecb, 42), ecb->add_header(ecb, bytes("X-Split"), bytes("a\r\nX-Evil: 1")),
        ecb->add_header(ecb, bytes("Bad Name"), bytes("x")),
        ecb->add_header(ecb, bytes("Content-Length"), bytes("999"))}) {
    refused += result != 0 ? "1" : "0";
  }
  ecb->add_header(ecb, bytes("X-Refused"), bytes(refused));
  return QXB_STATUS_SUCCESS;
}

uint32_t sleep_then_answer(ExtensionControlBlock* ecb) {
  mark("busy\n");
  int ms = std::atoi(std::string(view(ecb->query_string)).c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return answer(ecb, "slept");
}

// Streams the number of bytes the query names, in pieces, through begin_body; "/stream-short"
// announces ten bytes and sends five.
uint32_t stream(ExtensionControlBlock* ecb, bool short_answer) {
  const std::uint64_t total =
      short_answer ? 10 : std::strtoull(std::string(view(ecb->query_string)).c_str(), nullptr, 10);
  ecb->add_header(ecb, bytes("Content-Type"), bytes("application/octet-stream"));
  if (ecb->begin_body(ecb, total) != 0) return QXB_STATUS_ERROR;
  const std::string piece(64 * 1024, 'x');
  const std::uint64_t sent_until = short_answer ? 5 : total;
  for (std::uint64_t sent = 0; sent < sent_until;) {
    const std::uint64_t size = std::min<std::uint64_t>(piece.size(), sent_until - sent);
    if (ecb->write_body(ecb, {piece.data(), size}) != 0) return QXB_STATUS_ERROR;
    sent += size;
  }
  return QXB_STATUS_SUCCESS;
}

// Answers the file whose path the query names: handed to the host when it takes files, else
// streamed through begin_body in pieces, as a host without send_file needs it.
uint32_t file(ExtensionControlBlock* ecb) {
  const int fd = open(std::string(view(ecb->query_string)).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) return QXB_STATUS_ERROR;
  fstat(fd, &info);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  ecb->add_header(ecb, bytes("Content-Type"), bytes("application/octet-stream"));
  bool sent = ecb->send_file && ecb->send_file(ecb, fd, 0, size) == 0;
  if (!sent && ecb->begin_body(ecb, size) == 0) {
    std::string piece(64 * 1024, '\0');
    ssize_t got = 0;
    for (off_t at = 0; (got = pread(fd, piece.data(), piece.size(), at)) > 0; at += got) {
      if (ecb->write_body(ecb, {piece.data(), static_cast<size_t>(got)}) != 0) break;
    }
    sent = got == 0;
  }
  close(fd);
  return sent ? QXB_STATUS_SUCCESS : QXB_STATUS_ERROR;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(ExtensionVersion* version) {
  if (std::getenv("QXB_HOST_TEST_FAIL_STARTUP")) return 0;
  version->version = QXB_EXTENSION_VERSION;
  std::snprintf(version->description, sizeof(version->description), "host test module");
  return 1;
}

__attribute__((visibility("default"))) uint32_t HttpExtensionProc(ExtensionControlBlock* ecb) {
  std::string_view path = view(ecb->path);
  if (path == "/error") return QXB_STATUS_ERROR;
  if (path == "/headers") return headers_only(ecb);
  if (path == "/sleep") return sleep_then_answer(ecb);
  if (path == "/stream" || path == "/stream-short") return stream(ecb, path == "/stream-short");
  if (path == "/file") return file(ecb);
  return echo(ecb);
}

__attribute__((visibility("default"))) int TerminateExtension(uint32_t) {
  mark("terminated\n");
  return 1;
}
}
