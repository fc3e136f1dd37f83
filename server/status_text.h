// server/status_text.h
//
// The reason phrases of HTTP status codes, and which statuses allow a body.
//
// Thread safety: stateless.

#ifndef SERVER_STATUS_TEXT_H_
#define SERVER_STATUS_TEXT_H_

#include <string_view>

namespace server {

// The reason phrase of `code` ("Not Found"), or empty for a code without one.
std::string_view StatusText(int code);

// False for 1xx, 204 and 304, whose responses never carry a body.
inline bool BodyAllowedForStatus(int code) {
  return !(code >= 100 && code <= 199) && code != 204 && code != 304;
}

}  // namespace server

#endif  // SERVER_STATUS_TEXT_H_
