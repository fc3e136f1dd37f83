// server/server.h
//
// The HTTP server as a whole: the listening socket, the accept loop on the calling thread, and
// the worker threads whose event loops serve the accepted connections, one fiber each.
//
// Thread safety: Listen and Serve are called from one thread; Shutdown is thread-safe.

#ifndef SERVER_SERVER_H_
#define SERVER_SERVER_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "server/handler.h"

namespace reactor {
class LoopGroup;
}

namespace server {

class Server {
 public:
  // A server that hands every request to `handler`, on `workers` worker threads (0 for one per
  // core the process may run on).
  explicit Server(Handler handler, std::size_t workers = 0);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops the workers, cutting open connections.
  ~Server();

  // Opens the listening socket for `address`, "host:port" (an empty host is every local
  // address, IPv4 and IPv6 on one socket). Fails with "listen tcp ADDRESS: bind: ..." or the like.
  base::Status Listen(std::string_view address);

  // The port the listening socket is bound to (useful after listening on port 0).
  int Port() const { return port_; }

  // Runs the accept loop on the calling thread. Returns the permanent accept error that ends it,
  // or OK after Shutdown. Blocks the thread.
  base::Status Serve();

  // Listen, then Serve.
  base::Status ListenAndServe(std::string_view address);

  // Ends Serve from another thread.
  void Shutdown();

 private:
  Handler handler_;
  std::size_t workers_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string accept_address_;  // the listener's address as accept errors name it: "[::]:3000"
  std::atomic<bool> shutting_down_{false};
  std::unique_ptr<reactor::LoopGroup> loops_;
};

// The text of a peer address: "192.0.2.1:80" (also for IPv4 peers of a dual-stack socket),
// "[2001:db8::1]:80".
std::string PeerAddressText(const void* sockaddr_storage);

}  // namespace server

#endif  // SERVER_SERVER_H_
