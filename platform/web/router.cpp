/*
 * Keeps routes as a tree with one node per path segment: literal children are in a map, and
 * ":name" parameter children are in a list kept in registration order. Add walks or extends the
 * branch for the prefix plus the pattern and puts the handler on the last node. Find splits the
 * request path and runs find_in, which binds parameter values as it goes down and undoes them when
 * it backtracks. Routes walks the same tree to rebuild the patterns. SetPrefix only affects routes
 * added after it.
 */
#include "platform/web/router.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/rtl/text.h"

namespace qxb::web {

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>> literals;
  // Parameter branches in registration order: the name without ":" and the subtree.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> parameters;
  std::map<std::string, Handler> handlers;  // by method
  RouteAnswers* answers = nullptr;          // of the node's pattern, once it has a handler
};

namespace {

// Carries the request's method and segments down the recursion. It reports back whether some end
// node had handlers at all, and the answers of the node that matched.
struct Search {
  const std::string& method;
  const std::vector<std::string>& segments;
  bool path_matched = false;
  RouteAnswers* answers = nullptr;
};

}  // namespace

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  // The "<=" lets the text after the last "/" be taken. For "/a//b": "a" comes from index 1, the
  // empty pieces are skipped, "b" ends at npos (index 5), and start then becomes 6 and stops the
  // loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::SetPrefix(const std::string& prefix) {
  const std::string trimmed = text::trim(prefix, "/");
  prefix_ = trimmed.empty() ? std::string() : "/" + trimmed;
}

void Router::Add(const std::string& method, const std::string& path, Handler handler) {
  Node* node = root_.get();
  // Prefix "/api" with path "/x/:id/" gives "/api/x/:id". An empty path gives "/api/", which
  // splits to {"api"}.
  const std::string pattern = prefix_ + "/" + text::trim(path, "/");
  for (const auto& segment : SplitPath(pattern)) {
    // SplitPath drops empty segments, so front() always has a character here.
    if (segment.front() == ':') {
      const std::string name = segment.substr(1);
      // A parameter name already present at this node reuses its subtree. Different names at the
      // same place become separate branches.
      auto it = std::find_if(node->parameters.begin(), node->parameters.end(),
                             [&](const auto& entry) { return entry.first == name; });
      if (it == node->parameters.end()) {
        node->parameters.emplace_back(name, std::make_unique<Node>());
        it = std::prev(node->parameters.end());
      }
      node = it->second.get();
    } else {
      auto& child = node->literals[segment];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  node->handlers[method] = std::move(handler);
  // Set only by the first Add that reaches this node, so later methods on it share that pattern's
  // answers.
  if (!node->answers) node->answers = &AnswersOf(pattern);
}

namespace {

// Depth-first search with backtracking over parameter branches; `params` holds the values bound
// on the current branch and is restored when a branch fails.
template <typename NodeT, typename Params>
const Handler* find_in(const NodeT& node, size_t index, Search& search, Params& params) {
  if (index == search.segments.size()) {
    // A node without handlers is only a passage. A node with handlers but none for the method
    // still sets path_matched, which Find turns into kMethodNotAllowed.
    if (node.handlers.empty()) return nullptr;
    search.path_matched = true;
    const auto it = node.handlers.find(search.method);
    if (it == node.handlers.end()) return nullptr;
    search.answers = node.answers;
    return &it->second;
  }
  const std::string& segment = search.segments[index];
  // A matching literal is followed alone. If its subtree fails, this node's parameters are not
  // tried, so with "/a/b" and "/:x/c" the path "/a/c" is not found.
  if (const auto literal = node.literals.find(segment); literal != node.literals.end()) {
    return find_in(*literal->second, index + 1, search, params);
  }
  for (const auto& [name, child] : node.parameters) {
    const auto previous = params.find(name);
    const bool had_value = previous != params.end();
    const std::string old_value = had_value ? previous->second : std::string();
    params[name] = segment;
    if (const Handler* handler = find_in(*child, index + 1, search, params)) return handler;
    if (had_value) {
      params[name] = old_value;
    } else {
      params.erase(name);
    }
  }
  return nullptr;
}

template <typename NodeT>
void collect_routes(const NodeT& node, const std::string& path, std::vector<Router::Route>& out) {
  for (const auto& [method, handler] : node.handlers)
    out.push_back({method, path.empty() ? "/" : path});
  for (const auto& [segment, child] : node.literals)
    collect_routes(*child, path + "/" + segment, out);
  for (const auto& [name, child] : node.parameters) collect_routes(*child, path + "/:" + name, out);
}

}  // namespace

std::vector<Router::Route> Router::Routes() const {
  std::vector<Route> routes;
  collect_routes(*root_, "", routes);
  // Needed because literals come out in map order but parameters come out in registration order.
  std::sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) {
    return a.path != b.path ? a.path < b.path : a.method < b.method;
  });
  return routes;
}

Router::Match Router::Find(const std::string& method, const std::string& path) const {
  const std::vector<std::string> segments = SplitPath(path);
  Search search{method, segments};
  Match match;
  match.handler = find_in(*root_, 0, search, match.params);
  if (match.handler) {
    match.outcome = Outcome::kFound;
    match.answers = search.answers;
  } else {
    match.params.clear();
    match.outcome = search.path_matched ? Outcome::kMethodNotAllowed : Outcome::kNotFound;
  }
  return match;
}

}  // namespace qxb::web
