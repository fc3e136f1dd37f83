// server/handler.h
//
// The handler contract. A handler takes the response writer and the request of one exchange and
// returns nothing; the server finishes the response when it returns. A failure the handler cannot
// answer is raised out of it as an exception; the connection contains it (logs it with the stack
// trace of the throw, sends nothing more, closes the connection).
//
// Thread safety: handlers are called on many connections at once and must be thread-safe.

#ifndef SERVER_HANDLER_H_
#define SERVER_HANDLER_H_

#include <exception>
#include <functional>
#include <string>

#include "server/request.h"

namespace server {

class ResponseWriter;

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// A failure raised by a handler. It records the stack where it was made, the throw point.
class HandlerFailure : public std::exception {
 public:
  explicit HandlerFailure(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  // The stack trace taken when the failure was made, at most 65,536 bytes.
  const std::string& StackTrace() const { return stack_trace_; }

 private:
  std::string message_;
  std::string stack_trace_;
};

// The abort marker: raised by a handler to end its connection at once. It is contained like any
// failure but not logged.
class HandlerAbort {};

// Most stack trace bytes a failure's log line carries.
inline constexpr std::size_t kMaxStackTraceBytes = 65536;

}  // namespace server

#endif  // SERVER_HANDLER_H_
