// base/clock.h
//
// Time texts of the system: the HTTP date (IMF-fixdate, always UTC), the local date and time that
// starts every log line, and short durations as the log prints them.
//
// Thread safety: thread-safe; CachedHttpDate keeps a per-thread cache.

#ifndef BASE_CLOCK_H_
#define BASE_CLOCK_H_

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace base {

// An IMF-fixdate held in place, so that formatting one allocates nothing.
struct HttpDateText {
  char bytes[29];
  std::string_view View() const { return std::string_view(bytes, sizeof bytes); }
};

// `seconds` since the epoch as an IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT".
HttpDateText FormatHttpDate(std::time_t seconds);

// Appends FormatHttpDate(seconds) to `out`.
void AppendHttpDate(std::string* out, std::time_t seconds);

// The IMF-fixdate of the current second. The view stays valid on this thread until the next call.
std::string_view CachedHttpDate();

// "YYYY/MM/DD hh:mm:ss " in local time, the prefix of every log line.
std::string LogTimePrefix(std::time_t seconds);

// A duration as the log prints it: whole milliseconds below one second ("5ms", "640ms"), else
// whole seconds ("1s").
std::string FormatDuration(std::chrono::milliseconds duration);

}  // namespace base

#endif  // BASE_CLOCK_H_
