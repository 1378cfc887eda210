/*
 * Implements the request and response helpers declared in http.h: header lookup without regard to
 * case, query and cookie parsing into the request's maps, URL decoding, and file bodies read with
 * pread. The request's parsers each clear their map first and rebuild it from the raw
 * `query_string` or the Cookie headers, so calling them again gives the same result. A file answer
 * opens its file at once and keeps the descriptor in a FileBody that the response shares, so the
 * body can be read in pieces after the chain has run.
 */
#include "platform/web/http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/text.h"

namespace qxb::web {
namespace {

using text::hex_value;
using text::iequals;

// The optional white space around HTTP header values and their parts.
constexpr std::string_view kOptionalWhiteSpace = " \t";

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  // Characters are compared after text::lower, so "Id" and "ID" are equivalent keys; a name that
  // is a prefix of another orders first.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return text::lower(x) < text::lower(y);
  });
}

std::string UrlDecode(const std::string& text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_as_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool Request::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

std::string Request::Param(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Request::ContentType() const {
  std::string type = Header("Content-Type");
  // Without a ';', substr takes the whole value: "Text/HTML; charset=utf-8" gives "text/html".
  return text::lower(text::trim(type.substr(0, type.find(';')), kOptionalWhiteSpace));
}

void Request::ParseQueryString() {
  query.clear();
  size_t start = 0;
  // Using <= lets the last pair run to the end of the text. Empty pairs from "&&" are skipped, a
  // pair without '=' gets an empty value, and an empty name is dropped: "a=1&&b&=x" gives a="1"
  // and b="".
  while (start <= query_string.size()) {
    size_t end = query_string.find('&', start);
    if (end == std::string::npos) end = query_string.size();
    const std::string pair = query_string.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      const std::string name = UrlDecode(pair.substr(0, eq));
      const std::string value =
          eq == std::string::npos ? std::string() : UrlDecode(pair.substr(eq + 1));
      if (!name.empty()) query[name] = value;
    }
    start = end + 1;
  }
}

void Request::ParseCookies() {
  cookies.clear();
  // Every Cookie header is read, and a name seen again overwrites the earlier value. Parts without
  // '=' are ignored.
  for (const auto& [key, value] : headers) {
    if (!iequals(key, "Cookie")) continue;
    size_t start = 0;
    while (start < value.size()) {
      size_t end = value.find(';', start);
      if (end == std::string::npos) end = value.size();
      const std::string pair = value.substr(start, end - start);
      const size_t eq = pair.find('=');
      if (eq != std::string::npos) {
        const std::string name = text::trim(pair.substr(0, eq), kOptionalWhiteSpace);
        if (!name.empty()) cookies[name] = text::trim(pair.substr(eq + 1), kOptionalWhiteSpace);
      }
      start = end + 1;
    }
  }
}

Response& Response::SendText(int code, std::string text) {
  status = code;
  return SendBytes(std::move(text), "text/plain");
}

FileBody::FileBody(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    // errno is read before close, which could overwrite it.
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("Cannot open file \"" + path + "\": " + reason);
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
}

FileBody::~FileBody() { ::close(fd_); }

size_t FileBody::ReadAt(std::uint64_t offset, char* out, size_t count) const {
  for (;;) {
    // pread reads at the given offset without moving the descriptor's file position; a read
    // interrupted by a signal is retried.
    const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR)
      throw std::runtime_error(std::string("read error: ") + std::strerror(errno));
  }
}

Response& Response::SendFile(const std::string& path, std::string type) {
  // Opening comes first so that a failure throws before the response changes. The file is assigned
  // after SendBytes, because SendBytes resets `file`.
  auto opened = std::make_shared<FileBody>(path);
  SendBytes(std::string(), std::move(type));
  file = std::move(opened);
  return *this;
}

Response& Response::SetHeader(const std::string& name, std::string value) {
  // Only the first header of that name is replaced, and it keeps its place in the list.
  for (auto& header : headers) {
    if (iequals(header.first, name)) {
      header.second = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(name, std::move(value));
  return *this;
}

std::string Response::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

}  // namespace qxb::web
