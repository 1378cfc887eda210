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

// The body budget is charged with what a body holds as its bytes arrive, a step ahead at most,
// never with what its head announces; a chunked body with the string it grows into. Each row: the
// budget, what arrives of the request, and what the budget holds then (or the parse's refusal).
TEST(BodyMemory, TheBudgetIsChargedAsTheBodyArrives) {
  constexpr std::uint64_t kBody = 4 << 20;
  const std::string head =
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  const std::string chunked_head =
      "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "19000\r\n" + std::string(0x19000, 'c') + "\r\n";  // 100 KiB
  struct Case {
    const char* name;
    std::uint64_t budget;
    std::string wire;
    std::uint64_t held_at_least;
    std::uint64_t held_at_most;
    bool refused;
  };
  const Case cases[] = {
      {"the head alone", 64 << 20, head, 0, 0, false},
      {"one byte of the body", 64 << 20, head + "u", 1, kBudgetStep, false},
      {"100 KiB of the body", 64 << 20, head + std::string(100 << 10, 'u'), 100 << 10,
       (100 << 10) + kBudgetStep, false},
      {"the whole body", 64 << 20, head + std::string(kBody, 'u'), kBody, kBody, false},
      {"a chunk of 100 KiB", 64 << 20, chunked_head + chunk, 100 << 10, 200 << 10, false},
      {"a body beyond the budget", 1 << 20, head + std::string(kBody, 'u'), 0, 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBudget budget(c.budget);
    RequestParser parser(budget, 16 * 1024, 64 << 20);
    boost::asio::const_buffer rest(c.wire.data(), c.wire.size());
    boost::system::error_code ec;
    while (rest.size() > 0 && !parser.is_done()) {
      ec = {};
      const std::size_t used = parser.put(rest, ec);
      if (ec && ec != boost::beast::http::error::need_more) break;
      if (used == 0) break;
      rest += used;
    }
    EXPECT_EQ(ec == budget_exhausted(), c.refused) << ec.message();
    EXPECT_GE(budget.used(), c.held_at_least);
    EXPECT_LE(budget.used(), c.held_at_most);
  }
}

}  // namespace
}  // namespace qxb::host
