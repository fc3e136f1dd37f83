/*
 * Decides which handler gets a request, or answers with a redirect or an error instead. Add checks
 * a pattern and splits its path into literal segments. Serve takes the path through EncodedPath
 * and Canonical, looks up a route with Find, which relies on MatchRoute, and then tries the
 * redirects before it calls a handler or refuses. Paths stay percent-encoded throughout, so that
 * an escaped slash or dot never acts as a separator or a dot segment. The route list is shared
 * between threads under one lock, which is released before a handler runs or an answer built from
 * the list is written.
 */
#include "server/router.h"

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "server/responses.h"
#include "server/uri_chars.h"

namespace server {

namespace {

// Compares the percent-decoded `encoded` with `decoded`, without decoding into a copy.
bool DecodesTo(std::string_view encoded, std::string_view decoded) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    // A "%" without two hexadecimal digits after it stands for itself; the size test comes first
    // so that the digits are never read past the end.
    if (c == '%' && i + 2 < encoded.size() && IsHexDigit(encoded[i + 1]) &&
        IsHexDigit(encoded[i + 2])) {
      c = static_cast<char>(HexDigitValue(encoded[i + 1]) * 16 + HexDigitValue(encoded[i + 2]));
      i += 2;
    }
    if (at >= decoded.size() || decoded[at] != c) return false;
    ++at;
  }
  // Decoded text left over means that `encoded` matched only a prefix, as "pin" does of "ping".
  return at == decoded.size();
}

// For a subtree route, kExactly is its own path with the slash and kBelow a longer one; an exact
// route never yields kBelow.
enum class Match { kNone, kBelow, kExactly };

// Appends to `out` the clean form of the rooted `path`, without the trailing-slash rule.
void AppendCleaned(std::string_view path, std::string* out) {
  // Offsets count from here, so text already in `out` is neither read nor cut.
  const std::size_t root = out->size();
  out->push_back('/');
  std::size_t read = 0;
  while (read < path.size()) {
    if (path[read] == '/') {
      ++read;
      continue;
    }
    std::size_t end = path.find('/', read);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(read, end - read);
    read = end;
    if (segment == ".") continue;
    if (segment == "..") {
      // Back to the slash before the last segment, never above the root.
      if (out->size() > root + 1) {
        // For "/a/b/../c" the output is "/a/b" at "..", the cut is at 2 and "/a" remains, which
        // then grows to "/a/c". For "/a/.." the cut is the root slash itself, which has to stay.
        std::size_t cut = out->rfind('/');
        out->resize(cut == root ? root + 1 : cut);
      }
      continue;
    }
    if (out->size() > root + 1) out->push_back('/');
    out->append(segment);
  }
}

// The canonical path of `path`: "/" for an empty one, rooted, cleaned, with a trailing slash kept.
std::string_view Canonical(std::string_view path, std::string* storage) {
  if (path.empty()) return "/";
  if (path.front() == '/') return CleanPath(path, storage);
  const std::string rooted = "/" + std::string(path);
  CleanPath(rooted, storage);
  // CleanPath may have returned a view of `rooted`, which dies here; `storage` holds the same text
  // in either case.
  return *storage;
}

}  // namespace

void AppendEscapedPath(std::string_view path, std::string* out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    if (PathKeepsUnescaped(c)) {
      *out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      *out += '%';
      *out += kHex[byte >> 4];
      *out += kHex[byte & 15];
    }
  }
}

std::string EscapePath(std::string_view path) {
  std::string escaped;
  AppendEscapedPath(path, &escaped);
  return escaped;
}

std::string_view CleanPath(std::string_view path, std::string* storage) {
  // `path` must not be a view of `storage`, since its text would be lost here before it is read.
  storage->clear();
  AppendCleaned(path, storage);
  // "/a/./" becomes "/a" above and gets its slash back here, while "/a/../" is already "/" and
  // must not become "//".
  if (path.size() > 1 && path.back() == '/' && *storage != "/") storage->push_back('/');
  if (*storage == path) return path;
  return *storage;
}

std::string_view EncodedPath(const Request& request, std::string* storage) {
  const std::string_view raw = request.raw_path;
  // The raw form counts only if it decodes to the very path handlers will see; a raw path that
  // disagrees is ignored.
  if (!raw.empty() && std::all_of(raw.begin(), raw.end(), PathAllowedAsSent) &&
      DecodesTo(raw, request.path)) {
    return raw;
  }
  if (request.path == "*") return request.path;
  if (std::all_of(request.path.begin(), request.path.end(), PathKeepsUnescaped)) {
    return request.path;
  }
  storage->clear();
  AppendEscapedPath(request.path, storage);
  return *storage;
}

namespace {

// For the subtree route "/assets/" and the path "/assets/css", `at` goes from 0 to 7, where a
// slash follows and more text after it: kBelow. "/assets" ends at 7 without the slash and is no
// match. The route "/" has no segments, so it matches every rooted path.
Match MatchRoute(const std::vector<std::string>& segments, bool subtree, std::string_view path) {
  if (!path.starts_with('/')) return Match::kNone;
  std::size_t at = 0;  // the slash before the next segment
  for (const std::string& segment : segments) {
    if (at >= path.size() || path[at] != '/') return Match::kNone;
    std::size_t end = path.find('/', at + 1);
    if (end == std::string_view::npos) end = path.size();
    if (!DecodesTo(path.substr(at + 1, end - at - 1), segment)) return Match::kNone;
    at = end;
  }
  if (!subtree) return at == path.size() ? Match::kExactly : Match::kNone;
  if (at >= path.size() || path[at] != '/') return Match::kNone;
  return at + 1 == path.size() ? Match::kExactly : Match::kBelow;
}

bool Accepts(std::string_view route_method, std::string_view method) {
  return route_method == method || (method == "HEAD" && route_method == "GET");
}

}  // namespace

base::Status RouteTable::Add(std::string_view pattern, Handler handler) {
  const std::string quoted = "\"" + std::string(pattern) + "\"";
  const std::size_t blank = pattern.find(' ');
  if (blank == std::string_view::npos) {
    return base::Status::Error("route " + quoted + ": want a method, a blank and a path");
  }
  const std::string_view method = pattern.substr(0, blank);
  const std::string_view path = pattern.substr(blank + 1);
  if (!base::IsToken(method)) {
    return base::Status::Error("route " + quoted + ": bad method");
  }
  if (!path.starts_with('/')) {
    return base::Status::Error("route " + quoted + ": the path must begin with \"/\"");
  }
  std::string cleaned;
  // Escapes are refused here, so the stored segments are literal text, which is what DecodesTo
  // expects as its second argument.
  if (!std::all_of(path.begin(), path.end(), PathKeepsUnescaped) ||
      CleanPath(path, &cleaned) != path) {
    return base::Status::Error("route " + quoted + ": the path must be clean and unescaped");
  }
  if (!handler) return base::Status::Error("route " + quoted + ": missing handler");

  auto route = std::make_unique<Route>();
  route->pattern = std::string(pattern);
  route->method = std::string(method);
  route->path = std::string(path);
  route->subtree = path.back() == '/';
  // "/a/b/" is reduced to "a/b" and gives the segments "a" and "b"; "/" gives none.
  std::string_view rest = path.substr(1);
  if (route->subtree && !rest.empty()) rest.remove_suffix(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    route->segments.emplace_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  route->handler = std::move(handler);

  // Held from the duplicate check through the insertion, so two threads cannot both add the same
  // route.
  std::unique_lock lock(mutex_);
  for (const auto& existing : routes_) {
    // Routes of one method differ in kind or depth, and so in specificity, unless their paths
    // are the same: only then do they claim the same requests.
    if (existing->method == route->method && existing->path == route->path) {
      return base::Status::Error("route " + quoted + " conflicts with route \"" +
                                 existing->pattern + "\"");
    }
  }
  routes_.push_back(std::move(route));
  return base::Status();
}

// The caller must hold mutex_, as the scan walks routes_.
const RouteTable::Route* RouteTable::Find(std::string_view method, std::string_view path) const {
  const Route* best = nullptr;
  std::size_t best_rank = 0;
  for (const auto& route : routes_) {
    if (!Accepts(route->method, method)) continue;
    if (MatchRoute(route->segments, route->subtree, path) == Match::kNone) continue;
    // An exact route beats every subtree route; a deeper subtree beats a shallower one; the
    // route for the very method beats a GET route serving HEAD.
    std::size_t rank = route->subtree ? route->segments.size() * 2 : SIZE_MAX - 1;
    // Doubling the depth leaves this step free for the method, so it only breaks ties. For GET,
    // "/assets/" ranks 3 and "/" ranks 1; an exact route reaches SIZE_MAX at most and does not
    // wrap.
    if (route->method == method) ++rank;
    if (best == nullptr || rank > best_rank) {
      best = route.get();
      best_rank = rank;
    }
  }
  return best;
}

void RouteTable::Serve(ResponseWriter& writer, const Request& request) const {
  if (request.target == "*") {
    if (request.ProtoAtLeast(1, 1)) writer.Headers().Set("Connection", "close");
    writer.WriteStatus(400);
    return;
  }
  // Scratch space kept per thread: a request whose path needs no change allocates nothing here.
  thread_local std::string encoded_storage;
  // Separate from encoded_storage because CleanPath clears its storage first, while `encoded` may
  // still be a view of the other buffer.
  thread_local std::string canonical_storage;
  thread_local std::string probe;
  const std::string_view encoded = EncodedPath(request, &encoded_storage);
  // A CONNECT path is matched as it came, neither cleaned nor redirected to a cleaned form.
  const bool connect = request.method == "CONNECT";
  const std::string_view canonical = connect ? encoded : Canonical(encoded, &canonical_storage);

  auto with_query = [&](std::string target) {
    if (!request.raw_query.empty()) {
      target += '?';
      target += request.raw_query;
    }
    return target;
  };

  const Route* route;
  {
    std::shared_lock lock(mutex_);
    route = Find(request.method, canonical);
    const bool exactly = route != nullptr &&
                         MatchRoute(route->segments, route->subtree, canonical) == Match::kExactly;
    // A match from a shallower subtree does not stop this: "/assets" is found below "/", yet is
    // sent on to "/assets/". Coming before the canonical redirect, it takes "//assets" there in
    // one step.
    if (!exactly && !canonical.ends_with('/')) {
      probe.assign(canonical);
      probe += '/';
      for (const auto& candidate : routes_) {
        if (candidate->subtree && Accepts(candidate->method, request.method) &&
            MatchRoute(candidate->segments, true, probe) == Match::kExactly) {
          lock.unlock();
          std::string cleaned;
          // Built from the decoded path and escaped afresh, so "/%61ssets" leads to "/assets/".
          std::string target(CleanPath(request.path, &cleaned));
          target += '/';
          WritePermanentRedirect(writer, request, with_query(EscapePath(target)));
          return;
        }
      }
    }
    // Applies whether or not a route was found. "/p%69ng" is left alone, because cleaning does not
    // touch escapes and both sides are equal.
    if (!connect && canonical != encoded) {
      lock.unlock();
      WritePermanentRedirect(writer, request, with_query(std::string(canonical)));
      return;
    }
    if (route == nullptr) {
      // These views stay valid after the unlock: each route is a separate heap object that is
      // never removed, even when routes_ grows.
      std::vector<std::string_view> methods;
      probe.assign(canonical);
      probe += '/';
      for (const auto& candidate : routes_) {
        // The method is ignored here. The form with a slash counts too, so a POST to "/assets" is
        // refused with the methods of "/assets/" instead of being reported as not found.
        if (MatchRoute(candidate->segments, candidate->subtree, canonical) != Match::kNone ||
            (!canonical.ends_with('/') &&
             MatchRoute(candidate->segments, candidate->subtree, probe) != Match::kNone)) {
          methods.push_back(candidate->method);
          if (candidate->method == "GET") methods.push_back("HEAD");
        }
      }
      lock.unlock();
      if (methods.empty()) {
        WriteNotFound(writer);
        return;
      }
      // Several matching routes may repeat a method, and std::unique drops only neighbours, so
      // sorting must come first.
      std::sort(methods.begin(), methods.end());
      methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
      std::string allow;
      for (std::string_view method : methods) {
        if (!allow.empty()) allow += ", ";
        allow += method;
      }
      writer.Headers().Set("Allow", allow);
      WritePlainTextError(writer, "Method Not Allowed", 405);
      return;
    }
  }
  // Routes are never removed, so the route outlives the lock.
  route->handler(writer, request);
}

}  // namespace server
