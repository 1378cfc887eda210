// Where the host keeps request bodies: a large body lives in pages of its own that go back to the
// system when the request ends, so a burst of uploads does not leave the process holding their
// memory.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "host/request_parser.h"

namespace qxb::host {
namespace {

// Whether every page of the range is mapped in the process.
bool mapped(const void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const std::size_t length = reinterpret_cast<std::uintptr_t>(data) + size - start;
  std::vector<unsigned char> resident((length + page - 1) / page);
  return mincore(reinterpret_cast<void*>(start), length, resident.data()) == 0;
}

Request parse(BodyBudget& budget, const std::string& wire) {
  RequestParser parser(budget, 16 * 1024, 64 << 20);
  boost::asio::const_buffer rest(wire.data(), wire.size());
  while (!parser.is_done()) {
    boost::system::error_code ec;
    const std::size_t used = parser.put(rest, ec);
    EXPECT_FALSE(ec && ec != boost::beast::http::error::need_more) << ec.message();
    if (ec && ec != boost::beast::http::error::need_more) break;
    rest += used;
  }
  return parser.release();
}

TEST(BodyMemory, LargeBodiesGoBackToTheSystemWhenTheirRequestsEnd) {
  constexpr std::size_t kBody = 4 << 20;
  const std::string wire =
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" +
      std::string(kBody, 'u');
  BodyBudget budget(64 << 20);
  // Rounds of a few bodies at once: after the first, a heap allocator would serve the next ones
  // from the memory the first gave back, and keep it.
  for (int round = 0; round < 3; ++round) {
    std::vector<Request> requests;
    for (int i = 0; i < 4; ++i) requests.push_back(parse(budget, wire));
    std::vector<const char*> bodies;
    for (const Request& request : requests) {
      ASSERT_EQ(request.body().size(), kBody);
      EXPECT_EQ(request.body().find_first_not_of('u'), std::string::npos);
      EXPECT_TRUE(mapped(request.body().data(), kBody));
      bodies.push_back(request.body().data());
    }
    requests.clear();
    for (const char* body : bodies) EXPECT_FALSE(mapped(body, kBody)) << "round " << round;
  }
}

}  // namespace
}  // namespace qxb::host
