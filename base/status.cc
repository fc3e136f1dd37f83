#include "base/status.h"

#include <cctype>
#include <cstring>

namespace base {

std::string ErrnoText(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not point into `buffer`.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  // The system prints its error texts with a lower-case first letter.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Status ErrnoStatus(std::string_view operation, int code) {
  std::string message(operation);
  message += ": ";
  message += ErrnoText(code);
  return Status::Error(std::move(message), code);
}

}  // namespace base
