// The web application: router plus middleware chain.
//
// A middleware is (request, response, next): what it does before calling `next` is pre-work, what
// it does after is post-work; returning without calling `next` (or raising ChainInterrupted) stops
// the chain. The chain and routes are fixed at start-up; Handle is then called from many threads.
#ifndef QXB_PLATFORM_WEB_APP_H
#define QXB_PLATFORM_WEB_APP_H

#include <functional>
#include <string>
#include <vector>

#include "platform/web/http.h"
#include "platform/web/router.h"

namespace qxb::web {

using Next = std::function<void()>;
using Middleware = std::function<void(Request&, Response&, const Next&)>;

class App {
 public:
  Router& router() { return router_; }
  const Router& router() const { return router_; }

  void Use(Middleware middleware) { middlewares_.push_back(std::move(middleware)); }
  void Get(const std::string& path, Handler handler) { router_.Add("GET", path, std::move(handler)); }
  void Post(const std::string& path, Handler handler) { router_.Add("POST", path, std::move(handler)); }
  void Put(const std::string& path, Handler handler) { router_.Add("PUT", path, std::move(handler)); }
  void Delete(const std::string& path, Handler handler) {
    router_.Add("DELETE", path, std::move(handler));
  }

  // Runs the middleware chain and, at its end, the matching route (404 "Not Found" and 405
  // "Method Not Allowed" as plain text when there is none). A ChainInterrupted that escapes the
  // chain is swallowed: its raiser has answered already. Other exceptions propagate.
  void Handle(Request& request, Response& response) const;

 private:
  void Run(size_t index, Request& request, Response& response) const;
  void Dispatch(Request& request, Response& response) const;

  Router router_;
  std::vector<Middleware> middlewares_;
};

}  // namespace qxb::web

#endif
