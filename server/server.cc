/*
 * Listens on a TCP address and accepts connections on the calling thread, spawning a task on a
 * worker loop for each one. Listen turns the address text into a bound socket and then creates the
 * workers, so Serve works only after Listen has succeeded. Shutdown sets a flag and shuts the
 * socket down; the accept blocked in Serve then fails, and the flag tells Serve that this is no
 * real error. The spawned tasks point at the handler stored in the server, so the destructor ends
 * the workers before the members go.
 */
#include "server/server.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "reactor/loop_group.h"
#include "server/connection.h"
#include "server/log.h"

namespace server {

namespace {

// Used both as the idle time before the first probe and as the gap between probes. With 9 probes,
// a silent peer is given up after about 15 + 9 * 15 = 150 seconds.
constexpr int kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 9;
constexpr std::chrono::milliseconds kFirstAcceptDelay{5};
constexpr std::chrono::milliseconds kMaxAcceptDelay{1000};
#ifndef IPPROTO_MPTCP
constexpr int IPPROTO_MPTCP = 262;
#endif

// Accept errors that pass: the system is short of something for a moment.
bool IsTemporaryAcceptError(int error) {
  switch (error) {
    case EINTR:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ETIMEDOUT:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Accept errors that belong to the one connection being accepted, not to the listener: that
// connection is gone, and the next one is accepted at once.
bool IsConnectionAcceptError(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// A TCP socket of `family`: Multipath TCP where the kernel offers it, else plain TCP.
int OpenStreamSocket(int family) {
  // Any failure here leads to the plain TCP attempt, so when both fail, errno describes the second
  // one and that is what Listen reports.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_MPTCP);
  if (fd >= 0) return fd;
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

// The result is ignored: an option the kernel refuses leaves a socket that still works.
void SetOption(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

// `storage` must hold a sockaddr_in or a sockaddr_in6, since every family other than AF_INET is
// read as IPv6.
std::string PeerAddressText(const void* storage) {
  const auto* address = static_cast<const sockaddr*>(storage);
  char host[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = "";
  int port = 0;
  if (address->sa_family == AF_INET) {
    const auto* v4 = static_cast<const sockaddr_in*>(storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  const auto* v6 = static_cast<const sockaddr_in6*>(storage);
  port = ntohs(v6->sin6_port);
  // A dual-stack socket reports an IPv4 peer as ::ffff:a.b.c.d. The IPv4 address is the last 4 of
  // the 16 bytes, hence index 12.
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], host, sizeof host);
    return std::string(host) + ":" + std::to_string(port);
  }
  ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
  std::string text = "[";
  text += host;
  // A link-local address means something only together with its interface, so the zone is added,
  // as in "[fe80::1%eth0]:80". If the index no longer has a name, the number stands in: "%2".
  if (v6->sin6_scope_id != 0) {
    char zone[IF_NAMESIZE];
    text += '%';
    text += ::if_indextoname(v6->sin6_scope_id, zone) != nullptr
                ? std::string(zone)
                : std::to_string(v6->sin6_scope_id);
  }
  text += "]:";
  text += std::to_string(port);
  return text;
}

namespace {

// The cores this process may run on: one worker each. A process confined to some cores (by
// taskset or a container's CPU set) runs no more workers than it has cores, since more would
// only take turns.
std::size_t AvailableCores() {
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps at least one
  // worker.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Server::Server(Handler handler, std::size_t workers)
    : handler_(std::move(handler)), workers_(workers != 0 ? workers : AvailableCores()) {}

// The order matters: running tasks hold a pointer to handler_, so the workers are joined while it
// still exists. Serve must have returned by now, as it uses loops_ and listen_fd_.
Server::~Server() {
  Shutdown();
  loops_.reset();  // joins the workers
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

base::Status Server::Listen(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80". An IPv6 address
  // needs its brackets: a bare "::1" splits into host ":" and port 1, and fails the lookup below.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return base::Status::Error(prefix + "address " + std::string(address) + ": missing port");
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  int port = -1;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so "80x" is caught by the `end` test. An empty port
  // sets `error`, "-1" parses but is below 0, and 70000 parses but is above 65535.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port < 0 ||
      port > 65535) {
    return base::Status::Error(prefix + "address " + std::string(address) + ": invalid port");
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);

  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET6;
  bool dual_stack = false;
  // inet_pton needs a NUL-terminated string, which a view into `address` does not give.
  const std::string host_text(host);
  if (host.empty()) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
    dual_stack = true;
  } else if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
             ::inet_pton(AF_INET, host_text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
    family = AF_INET;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
             ::inet_pton(AF_INET6, host_text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    // Only numeric addresses are accepted and no name is resolved, so "localhost:80" ends here
    // too.
    return base::Status::Error(prefix + "lookup " + host_text + ": no such host");
  }

  int fd = OpenStreamSocket(family);
  // Only the empty host falls back to IPv4; an explicit IPv6 address has no IPv4 counterpart to
  // bind.
  if (fd < 0 && dual_stack) {
    // No IPv6 on this host: every local IPv4 address instead.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    *v4 = sockaddr_in{};
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
    family = AF_INET;
    dual_stack = false;
    fd = OpenStreamSocket(family);
  }
  if (fd < 0) return base::ErrnoStatus(prefix + "socket", errno);
  // Must precede bind. The system default may be IPv6 only, which would shut out IPv4 peers.
  if (dual_stack) SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. A
  // second live listener on the same port is still refused on Linux.
  SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // Saved first because close may overwrite errno.
    const int bind_error = errno;
    ::close(fd);
    return base::ErrnoStatus(prefix + "bind", bind_error);
  }
  // The kernel caps the backlog at its own maximum.
  if (::listen(fd, 65535) != 0) {
    const int listen_error = errno;
    ::close(fd);
    return base::ErrnoStatus(prefix + "listen", listen_error);
  }
  // For port 0 the kernel picks the port, so the real one is read back from the socket.
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port_ = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                     : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  if (family == AF_INET6 && host.empty()) {
    accept_address_ = "[::]:" + std::to_string(port_);
  } else {
    accept_address_ = PeerAddressText(&bound);
  }
  // Set only once every step has succeeded, so after a failed first Listen, Serve still answers
  // that the server is not listening.
  listen_fd_ = fd;
  // The workers start with the listener, so everything the server needs exists before the first
  // connection can arrive.
  if (loops_ == nullptr) loops_ = std::make_unique<reactor::LoopGroup>(workers_);
  return base::Status();
}

base::Status Server::Serve() {
  // A peer that goes while a response is written must cost that connection only: a write to it
  // fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (listen_fd_ < 0) return base::Status::Error("serve: the server is not listening");
  std::chrono::milliseconds delay{0};
  while (true) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // Tested before the error is classified: accept on a shut-down listener fails with EINVAL,
      // which is in neither list and would otherwise be returned as a permanent error.
      if (shutting_down_.load()) return base::Status();
      if (IsConnectionAcceptError(error)) continue;
      const std::string text = "accept tcp " + accept_address_ + ": accept4";
      if (!IsTemporaryAcceptError(error)) return base::ErrnoStatus(text, error);
      // The pauses run 5, 10, 20, 40, 80, 160, 320, 640 and then 1000 ms, where the cap replaces
      // 1280.
      delay = delay.count() == 0 ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
      LogLine("http: Accept error: " + base::ErrnoStatus(text, error).Message() + "; retrying in " +
              base::FormatDuration(delay));
      // Waiting connections stay in the kernel's queue meanwhile. A Shutdown during the pause is
      // noticed only at the next accept, up to a second later.
      std::this_thread::sleep_for(delay);
      continue;
    }
    // One successful accept ends the back-off, so the next shortage starts again at 5 ms.
    delay = std::chrono::milliseconds{0};
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
    // The task outlives this loop pass, so it takes the descriptor and the address text by value;
    // `peer` is overwritten by the next accept. The handler is shared by all connections through a
    // pointer.
    loops_->Next().Spawn([fd, peer_address = PeerAddressText(&peer), handler = &handler_] {
      ServeConnection(fd, peer_address, *handler);
    });
  }
}

base::Status Server::ListenAndServe(std::string_view address) {
  if (base::Status listened = Listen(address); !listened.Ok()) return listened;
  return Serve();
}

void Server::Shutdown() {
  // The flag is set before the socket is shut down, so an accept woken by the shutdown finds it
  // set. The descriptor stays open until the destructor, since closing it here could let its
  // number be reused while Serve still accepts on it.
  shutting_down_.store(true);
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (loops_ != nullptr) loops_->Stop();
}

}  // namespace server
