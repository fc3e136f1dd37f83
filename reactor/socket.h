// reactor/socket.h
//
// A connected, non-blocking stream socket served by the event loop of the fiber that made it,
// with fiber-aware read, write, sendfile and sleep. Each operation tries the system call first and
// parks the fiber only when the socket is not ready, so a ready socket costs one system call.
//
// Deadlines are absolute times, one per direction, set, moved and cleared independently. When a
// direction's deadline has passed, a parked operation in that direction fails with a time-out
// error (code ETIMEDOUT, text "i/o timeout"), and so does every later one until the deadline is
// moved. When the loop is stopping, operations that would park fail with code ECANCELED.
//
// Thread safety: task-confined: a Socket is used only by the fiber that created it.

#ifndef REACTOR_SOCKET_H_
#define REACTOR_SOCKET_H_

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "reactor/event_loop.h"

namespace reactor {

class Socket final : public EventSource {
 public:
  // Takes ownership of the connected socket `fd` (made non-blocking here) and registers it with
  // the event loop of the calling fiber.
  explicit Socket(int fd);
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Closes the descriptor.
  ~Socket();

  int Descriptor() const { return fd_; }

  // Reads at most `size` bytes into `buffer`: returns the count, 0 at the end of the stream, or
  // an error. Suspends the calling fiber.
  base::Result<std::size_t> Read(char* buffer, std::size_t size);

  // Writes all bytes of `parts`; returns OK or the first error. Some bytes may have been sent
  // before an error. With `more`, the kernel holds back the last partial segment for the next
  // write (MSG_MORE). Suspends the calling fiber.
  base::Status WriteAll(const iovec* parts, int count, bool more = false);

  // Sends `count` bytes of the file `file_fd` from `offset` on. Returns the bytes sent, which is
  // `count` unless the file ended first, or an error. Suspends the calling fiber.
  base::Result<std::size_t> SendFile(int file_fd, off_t offset, std::size_t count);

  // Deadlines; kNoDeadline clears one.
  void SetReadDeadline(TimePoint deadline) { read_deadline_ = deadline; }
  void SetWriteDeadline(TimePoint deadline) { write_deadline_ = deadline; }
  TimePoint ReadDeadline() const { return read_deadline_; }

  // Ends the sending direction (the peer reads the end of the stream); reading stays possible.
  void ShutdownWrite();

  void OnEvents(std::uint32_t events) override;

 private:
  // Waits until the socket may be readable (writable), or the deadline. Returns OK to retry the
  // system call, else the time-out or stop error. Suspends the calling fiber.
  base::Status WaitReadable();
  base::Status WaitWritable();

  int fd_;
  EventLoop* loop_;
  // Edge-triggered readiness: false once a call found the socket drained (or full), true again
  // when epoll reports an edge. A call on a socket not known to be ready parks first.
  bool readable_ = true;
  bool writable_ = true;
  bool input_ended_ = false;  // epoll reported the peer's end of stream (or an error)
  Fiber* reader_ = nullptr;
  Fiber* writer_ = nullptr;
  TimePoint read_deadline_ = kNoDeadline;
  TimePoint write_deadline_ = kNoDeadline;
};

// Parks the calling fiber until `deadline` (or the loop stops). Suspends the calling fiber.
void SleepUntil(TimePoint deadline);

// The time-out error of a deadline that passed.
base::Status TimeoutError();

}  // namespace reactor

#endif  // REACTOR_SOCKET_H_
