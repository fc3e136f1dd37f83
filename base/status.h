// base/status.h
//
// Errors as values. A Status is either OK or an error carrying the text the system prints for it
// (for example "listen tcp :3000: bind: address already in use") and, where the error came from a
// system call, its errno value so that callers can tell kinds of failure apart. Result<T> holds a
// value or an error.
//
// Thread safety: thread-compatible value types.

#ifndef BASE_STATUS_H_
#define BASE_STATUS_H_

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class [[nodiscard]] Status {
 public:
  // The OK status: no allocation.
  Status() = default;

  // An error with `message` and, for system-call failures, the errno value `code` (0 otherwise).
  static Status Error(std::string message, int code = 0) {
    Status status;
    status.failed_ = true;
    status.message_ = std::move(message);
    status.code_ = code;
    return status;
  }

  bool Ok() const { return !failed_; }
  // The error's text; empty for OK.
  const std::string& Message() const { return message_; }
  // The errno value of a system-call failure, else 0.
  int Code() const { return code_; }

 private:
  bool failed_ = false;
  int code_ = 0;
  std::string message_;
};

// The system's text for an errno value, in lower case as the system's messages print it
// ("address already in use", "no such file or directory").
std::string ErrnoText(int code);

// The error "`operation`: <errno text>" with `code` kept.
Status ErrnoStatus(std::string_view operation, int code);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Status error) : error_(std::move(error)) {  // NOLINT: implicit by design
    assert(!error_.Ok());
  }

  bool Ok() const { return value_.has_value(); }
  const Status& Error() const { return error_; }
  T& Value() { return *value_; }
  const T& Value() const { return *value_; }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }

 private:
  std::optional<T> value_;
  Status error_;
};

}  // namespace base

#endif  // BASE_STATUS_H_
