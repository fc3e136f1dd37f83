// server/request.h
//
// What a handler receives of a request: the parts of the head as the server parsed them, the
// peer's address and the body. A Request is a record of views; copying it gives a shallow copy
// that shares the fields and the body with the original, and a handler may change the copy's
// path fields to pass an altered request on.
//
// Lifetime: the views stay valid until the handler returns.
// Thread safety: task-confined.

#ifndef SERVER_REQUEST_H_
#define SERVER_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "server/request_head.h"

namespace server {

// The body of a request, read on demand from the connection.
class RequestBody {
 public:
  // Reads at most `size` bytes of the body into `buffer`: returns the count, 0 at the end of the
  // body, or an error (the read deadline, a peer that went, malformed chunked framing).
  // Suspends the calling fiber.
  virtual base::Result<std::size_t> Read(char* buffer, std::size_t size) = 0;

 protected:
  ~RequestBody() = default;
};

struct Request {
  std::string_view method;
  std::string_view target;   // the request-target as sent
  std::string_view version;  // "HTTP/1.1"
  int major = 1;
  int minor = 1;
  std::string_view path;                // decoded
  std::string_view raw_path;            // as sent; empty when escaping `path` gives what was sent
  std::string_view raw_query;           // after the first "?", undecoded
  std::span<const HeaderField> fields;  // without Host
  std::string_view host;
  std::string_view peer_address;  // "192.0.2.1:51234", "[2001:db8::1]:51234"
  // Declared length of the body: 0 for none, -1 for a chunked body of unknown length.
  int64_t content_length = 0;
  RequestBody* body = nullptr;

  bool ProtoAtLeast(int want_major, int want_minor) const {
    return major > want_major || (major == want_major && minor >= want_minor);
  }
  // The first value of the field `canonical_name` ("Range"), or empty.
  std::string_view Field(std::string_view canonical_name) const {
    for (const HeaderField& field : fields) {
      if (field.name == canonical_name) return field.value;
    }
    return {};
  }
};

}  // namespace server

#endif  // SERVER_REQUEST_H_
