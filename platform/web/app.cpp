#include "platform/web/app.h"

namespace qxb::web {

namespace {

// Runs the finish observers on every way out of the chain, also when an exception escapes it.
class FinishGuard {
 public:
  explicit FinishGuard(Response& response) : response_(response) {}
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;
  ~FinishGuard() {
    for (const auto& observer : response_.on_finished) observer(response_);
  }

 private:
  Response& response_;
};

}  // namespace

void App::Handle(Request& request, Response& response) const {
  FinishGuard guard(response);
  try {
    Run(0, request, response);
  } catch (const ChainInterrupted&) {
    // The middleware that raised it has written the answer.
  }
}

void App::Run(size_t index, Request& request, Response& response) const {
  if (index == middlewares_.size()) {
    Dispatch(request, response);
    return;
  }
  middlewares_[index](request, response, [&] { Run(index + 1, request, response); });
}

void App::Dispatch(Request& request, Response& response) const {
  Router::Match match = router_.Find(request.method, request.path);
  switch (match.outcome) {
    case Router::Outcome::kFound:
      request.params = std::move(match.params);
      request.route_answers = match.answers;
      (*match.handler)(request, response);
      return;
    case Router::Outcome::kMethodNotAllowed:
      response.SendText(405, "Method Not Allowed");
      return;
    case Router::Outcome::kNotFound:
      response.SendText(404, "Not Found");
      return;
  }
}

}  // namespace qxb::web
