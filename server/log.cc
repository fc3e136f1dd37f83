/*
 * Composes the whole line before locking, so that the mutex is held only while writing.
 */
#include "server/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "base/clock.h"

namespace server {

namespace {
std::mutex log_mutex;
}  // namespace

void LogLine(std::string_view message) {
  std::string line = base::LogTimePrefix(std::time(nullptr));
  line += message;
  if (line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(log_mutex);
  std::size_t written = 0;
  // A write may take only part of the line; the next resumes behind it.
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Any other error drops the rest of the line unreported.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace server
