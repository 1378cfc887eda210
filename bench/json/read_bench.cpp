// The body reader (web::ReadJson) against nlohmann::json::parse on the same texts, in the same
// run: an object of as many members as the value limit lets in, a flat array of as many numbers,
// an array of small objects and a document nested as deep as the limit allows. Prints the best of
// REPEATS runs of each and the ratio (reader / nlohmann); the goal is within 3 x.
//
// usage: bench_json_read [REPEATS]   (default 5)
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/web/json_reader.h"

namespace {

constexpr int kMembers = 99999;  // with the object itself, the 100,000 values of the limit

std::string wide_object() {
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) {
    if (i > 0) text += ',';
    text += "\"campo" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

std::string flat_array() {
  std::string text = "[";
  for (int i = 0; i < kMembers; ++i) text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + '"';
  return text + "]";
}

std::string small_objects() {
  std::string text = "[";
  for (int i = 0; i < kMembers / 3; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"nome\":\"Maria\"}";
  }
  return text + "]";
}

std::string nested() {
  std::string text;
  for (int i = 0; i < 127; ++i) text += "{\"a\":";
  text += "[1";
  for (int i = 1; i < 99000; ++i) text += ",1";
  text += "]";
  for (int i = 0; i < 127; ++i) text += "}";
  return text;
}

double best_seconds(int repeats, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const struct {
    const char* name;
    std::string text;
  } shapes[] = {
      {"object of 99,999 members", wide_object()},
      {"array of 99,999 strings", flat_array()},
      {"array of 33,333 objects of 2 members", small_objects()},
      {"127 objects around 99,000 numbers", nested()},
  };
  std::printf("%-38s %10s %10s %10s %7s\n", "shape", "bytes", "ReadJson", "nlohmann", "ratio");
  for (const auto& shape : shapes) {
    const double reader = best_seconds(repeats, [&] {
      if (!qxb::web::ReadJson(shape.text)) std::abort();
    });
    const double floor = best_seconds(repeats, [&] {
      if (nlohmann::json::parse(shape.text).is_discarded()) std::abort();
    });
    std::printf("%-38s %10zu %8.1f ms %8.1f ms %6.2fx\n", shape.name, shape.text.size(),
                reader * 1e3, floor * 1e3, reader / floor);
  }
  std::printf("goal: ReadJson within 3 x of nlohmann::json::parse for every shape\n");
}
