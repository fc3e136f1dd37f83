// server/connection.h
//
// Serving one accepted connection: the loop over its requests. Each request is read under the
// read deadline (5 s from the start of the request) and the head limit, checked, answered by the
// server itself when it is refused, an OPTIONS request for "*", or carries an Expect the server
// cannot meet, and otherwise handed to the handler; then its response is finished and the
// connection either waits (5 s) for the next request or closes.
//
// Thread safety: ServeConnection runs on one fiber per connection; the handler must be
// thread-safe, nothing else is shared.

#ifndef SERVER_CONNECTION_H_
#define SERVER_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <string_view>

#include "server/handler.h"

namespace server {

inline constexpr std::chrono::milliseconds kReadTimeout{5000};
inline constexpr std::chrono::milliseconds kWriteTimeout{5000};
inline constexpr std::chrono::milliseconds kIdleTimeout{5000};
inline constexpr std::chrono::milliseconds kLingerWait{500};
// Bytes read for one request line and header block: 1 MiB and 4 KiB of slack.
inline constexpr std::size_t kHeadLimit = 1048576 + 4096;
// Bytes that must arrive before an idle connection counts as busy again.
inline constexpr std::size_t kIdleWakeBytes = 4;
// Body of an OPTIONS request for "*" that the server reads and drops.
inline constexpr std::size_t kMaxOptionsBody = 4096;

// Serves the connected socket `fd` (owned from here on) until the connection ends, then closes
// it. `peer_address` is the peer's address text. Never throws: a failure raised by the handler is
// logged and ends the connection. Suspends the calling fiber.
void ServeConnection(int fd, std::string_view peer_address, const Handler& handler);

}  // namespace server

#endif  // SERVER_CONNECTION_H_
