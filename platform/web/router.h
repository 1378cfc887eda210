// The router: a global prefix and a tree of path segments.
//
// Matching follows the request's segments one by one (empty segments skipped): a literal segment
// that equals the request's segment is followed alone; otherwise the parameter segments (":name")
// registered at that place are tried in registration order, backtracking, until one reaches a
// handler for the request's method. No regular expressions are used on request paths.
//
// Routes are added during start-up only; afterwards the router is read by many threads at once
// without locks.
#ifndef QXB_PLATFORM_WEB_ROUTER_H
#define QXB_PLATFORM_WEB_ROUTER_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/http.h"
#include "platform/web/route_answers.h"

namespace qxb::web {

using Handler = std::function<void(Request&, Response&)>;

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Kept as "/" + `prefix` trimmed of leading and trailing "/" ("" for no prefix).
  void SetPrefix(const std::string& prefix);
  const std::string& prefix() const { return prefix_; }

  // Registers `handler` for `method` on prefix + "/" + `path` trimmed of "/". A second handler for
  // the same method and path replaces the first.
  void Add(const std::string& method, const std::string& path, Handler handler);

  enum class Outcome { kFound, kNotFound, kMethodNotAllowed };
  struct Match {
    Outcome outcome = Outcome::kNotFound;
    const Handler* handler = nullptr;
    RouteAnswers* answers = nullptr;  // the counters of the route's pattern
    std::map<std::string, std::string, CaseInsensitiveLess> params;
  };
  // Finds the route for `method` and `path` (the request path, without query string).
  Match Find(const std::string& method, const std::string& path) const;

  // The registered routes: method and full path with the prefix, parameter segments as ":name",
  // sorted by path and then method. For checks of the route table against its description.
  struct Route {
    std::string method;
    std::string path;
    bool operator==(const Route&) const = default;
  };
  std::vector<Route> Routes() const;

 private:
  struct Node;
  std::string prefix_;
  std::unique_ptr<Node> root_;
};

// Splits `path` at "/" and drops empty segments.
std::vector<std::string> SplitPath(const std::string& path);

}  // namespace qxb::web

#endif
