// server/router.h
//
// The route table: the server's handler. Each route has a method and a path; a path that ends in
// "/" makes a subtree route (that path and every path below it), any other an exact route (that
// one path). For each request the table puts the path in canonical form, finds the most specific
// route that accepts the method, and calls its handler; or it answers itself: 400 for the target
// "*", a permanent redirect that adds a missing trailing slash or leads to the canonical path,
// 405 with the methods the path accepts, or not-found.
//
// Matching works on the request's encoded path, segment by segment, each segment decoded before
// it is compared, so /p%69ng matches /ping while /assets%2Fx is one segment and matches neither
// /assets/ nor its first segment.
//
// Thread safety: thread-safe. Routes are added before serving starts; adding takes a lock
// exclusively and lookups take it shared, so any number of requests are dispatched at once.

#ifndef SERVER_ROUTER_H_
#define SERVER_ROUTER_H_

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "server/handler.h"

namespace server {

class RouteTable {
 public:
  // Adds the route `pattern`, a method, one blank and a path beginning with "/" ("GET /ping").
  // Fails, without adding, for a malformed pattern, a missing handler, or a route that has
  // requests in common with one already present without being more or less specific.
  base::Status Add(std::string_view pattern, Handler handler);

  // Dispatches one request: calls exactly one route's handler or writes the table's own answer.
  void Serve(ResponseWriter& writer, const Request& request) const;

 private:
  struct Route {
    std::string pattern;
    std::string method;
    std::string path;
    std::vector<std::string> segments;  // the path's segments, without the trailing slash
    bool subtree;
    Handler handler;
  };

  // The most specific route for `method` that matches the canonical encoded `path`, or null.
  const Route* Find(std::string_view method, std::string_view path) const;

  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<Route>> routes_;  // guarded by mutex_
};

// The path encoded as the route table compares it: as sent when it holds only characters that may
// stand unescaped in a path (percent escapes included), else the decoded path escaped afresh.
// `storage` receives an escaped copy when one is needed.
std::string_view EncodedPath(const Request& request, std::string* storage);

// The path cleaned lexically: runs of slashes as one, "." segments dropped, ".." segments removed
// with the segment before them (never above the root), a "/" in front; a trailing slash kept.
// Returns `path` itself when it is clean, else a view of `storage`.
std::string_view CleanPath(std::string_view path, std::string* storage);

// `path` with every byte that may not stand unescaped in a path written as "%" and two
// upper-case hexadecimal digits.
std::string EscapePath(std::string_view path);
void AppendEscapedPath(std::string_view path, std::string* out);

}  // namespace server

#endif  // SERVER_ROUTER_H_
