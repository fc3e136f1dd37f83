// server/log.h
//
// The process log on standard error: each line starts with the local date and time
// ("2006/01/02 15:04:05 "), then the message, then a line feed unless the message ends with one.
//
// Thread safety: thread-safe. Each line is one write, under one lock shared by all writers, so
// lines of different connections never interleave.

#ifndef SERVER_LOG_H_
#define SERVER_LOG_H_

#include <string_view>

namespace server {

// Writes one log line with `message`. Blocks the thread for the write.
void LogLine(std::string_view message);

}  // namespace server

#endif  // SERVER_LOG_H_
