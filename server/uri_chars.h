// server/uri_chars.h
//
// Character classes of request-targets and paths, shared by the request-head parser and the
// route table, so both agree on what a path may hold as sent and what escaping it afresh keeps.
//
// Thread safety: stateless.

#ifndef SERVER_URI_CHARS_H_
#define SERVER_URI_CHARS_H_

#include <array>
#include <string_view>

namespace server {

constexpr bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// True when `c` is one of `set` (never for NUL).
constexpr bool IsOneOf(char c, std::string_view set) {
  return c != '\0' && set.find(c) != std::string_view::npos;
}

// Bytes that stay as they are when a path is escaped afresh. A table, as every byte of every path
// is looked up in it.
inline constexpr std::array<bool, 256> kPathKeepsUnescaped = [] {
  std::array<bool, 256> bytes{};
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    bytes[byte] = IsAsciiAlphanumeric(c) || IsOneOf(c, "-._~$&+,/:;=@");
  }
  return bytes;
}();
inline bool PathKeepsUnescaped(char c) {
  return kPathKeepsUnescaped[static_cast<unsigned char>(c)];
}

// Bytes a path may hold as sent and still be used as it is (percent escapes included).
inline bool PathAllowedAsSent(char c) { return PathKeepsUnescaped(c) || IsOneOf(c, "!'()*[]%"); }

}  // namespace server

#endif  // SERVER_URI_CHARS_H_
