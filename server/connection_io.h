// server/connection_io.h
//
// The byte streams of one connection: ConnectionInput buffers what is read from the socket (the
// request heads and the bodies), ConnectionOutput collects what is written to it in an 8,192-byte
// buffer so that a small response leaves in one system call.
//
// Thread safety: task-confined (one connection's fiber).

#ifndef SERVER_CONNECTION_IO_H_
#define SERVER_CONNECTION_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/status.h"
#include "reactor/socket.h"

namespace server {

class ConnectionInput {
 public:
  explicit ConnectionInput(reactor::Socket* socket) : socket_(socket) {}

  // The bytes read and not yet consumed. Valid until the next ReadMore, Compact or Reserve.
  std::string_view Buffered() const {
    return std::string_view(data_.get() + start_, filled_ - start_);
  }

  // Reads from the socket after the buffered bytes: at most `max` bytes, at most what fits in
  // the free space (allocating the buffer at first use). Returns the count, 0 at the end of the
  // stream, or the socket's error. Suspends the calling fiber.
  base::Result<std::size_t> ReadMore(std::size_t max);

  // Makes room for `free` more bytes after the buffered ones, moving the buffered bytes to the
  // front or into a larger buffer. Invalidates views into the buffer.
  void Reserve(std::size_t free);

  // Marks `count` buffered bytes as consumed.
  void Consume(std::size_t count) { start_ += count; }

  // Fixes the bytes before the buffered ones (a request head that views point into): until
  // Release, ReadMore never moves them, and reuses the space after them once everything buffered
  // is consumed.
  void Pin() { pinned_ = start_; }
  void Release() { pinned_ = 0; }

  // Moves the buffered bytes to the front of the buffer, and gives back a buffer that grew
  // large for one big head.
  void Compact();

  // Free bytes after the buffered ones.
  std::size_t FreeSpace() const { return capacity_ - filled_; }

  // Reads into `buffer` straight from the socket, bypassing this buffer (which must be empty).
  // Suspends the calling fiber.
  base::Result<std::size_t> ReadDirect(char* buffer, std::size_t size) {
    return socket_->Read(buffer, size);
  }

 private:
  reactor::Socket* socket_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;   // first unconsumed byte
  std::size_t filled_ = 0;  // end of the bytes read
  std::size_t pinned_ = 0;  // bytes at the front that must not move
};

class ConnectionOutput {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit ConnectionOutput(reactor::Socket* socket) : socket_(socket) {}

  // Appends `data`, sending the buffer first when `data` does not fit; data larger than the
  // buffer goes out in the same system call. Does nothing once a write has failed.
  // Suspends the calling fiber.
  void Write(std::string_view data);

  // Sends the buffered bytes; with `more`, as the start of a longer write (see Socket::WriteAll).
  // Suspends the calling fiber.
  void Flush(bool more = false);

  // Adds `length` bytes of the file `file_fd` from `offset` on. A slice that fits in the buffer
  // beside what is buffered is read into it, so that it leaves with the head (and, for several
  // small slices, with each other) in one system call; a larger one follows the buffered bytes
  // with sendfile, and shares its first segment with them where that costs nothing. A file that ends early counts as a failed write, so that the connection ends
  // rather than carry fewer bytes than announced. Suspends the calling fiber.
  void SendFile(int file_fd, int64_t offset, int64_t length);

  // True once a write to the socket has failed; every later write is skipped.
  bool Failed() const { return !error_.Ok(); }
  const base::Status& Error() const { return error_; }

  reactor::Socket* Socket() const { return socket_; }

 private:
  reactor::Socket* socket_;
  std::size_t used_ = 0;
  base::Status error_;
  char buffer_[kBufferSize];
};

}  // namespace server

#endif  // SERVER_CONNECTION_IO_H_
