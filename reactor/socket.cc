/*
 * Makes non-blocking system calls look blocking to a fiber. Each transfer loops: while its
 * direction's ready flag is false it parks, otherwise it makes the system call, and EAGAIN clears
 * the flag. OnEvents turns epoll's bits back into flags and wakes the parked fiber. Reading has
 * its own flag, fiber and deadline; WriteAll and SendFile share the other set. The constructor
 * uses EventLoop::Current() at once, so a Socket must be made where a loop is current.
 */
#include "reactor/socket.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace reactor {

namespace {

base::Status StoppedError() {
  return base::Status::Error("use of closed network connection", ECANCELED);
}

// A deadline equal to the present moment has already passed.
bool Expired(TimePoint deadline) { return deadline != kNoDeadline && Clock::now() >= deadline; }

}  // namespace

base::Status TimeoutError() { return base::Status::Error("i/o timeout", ETIMEDOUT); }

Socket::Socket(int fd) : fd_(fd), loop_(EventLoop::Current()) {
  const int flags = ::fcntl(fd_, F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the existing ones are passed along.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  if (!loop_->Register(fd_, this)) {
    // Without epoll the socket can still be used, but never waited for: mark it never ready so
    // operations that would block fail at their deadline instead of spinning.
    readable_ = writable_ = false;
  }
}

Socket::~Socket() { ::close(fd_); }

void Socket::OnEvents(std::uint32_t events) {
  // A hang-up or error counts as readable too: the parked reader retries and learns the outcome
  // from the system call itself.
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    readable_ = true;
    // The end of the stream raises no further edge once reported: remember it.
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) input_ended_ = true;
    loop_->Wake(reader_);
  }
  if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
    writable_ = true;
    loop_->Wake(writer_);
  }
}

base::Status Socket::WaitReadable() {
  reader_ = loop_->CurrentFiber();
  const WakeReason reason = loop_->Park(read_deadline_);
  // Cleared before any return, so that a later edge does not wake this fiber while it is parked
  // for something else.
  reader_ = nullptr;
  if (reason == WakeReason::kTimeout) return TimeoutError();
  if (reason == WakeReason::kStopped) return StoppedError();
  return base::Status();
}

base::Status Socket::WaitWritable() {
  writer_ = loop_->CurrentFiber();
  const WakeReason reason = loop_->Park(write_deadline_);
  writer_ = nullptr;
  if (reason == WakeReason::kTimeout) return TimeoutError();
  if (reason == WakeReason::kStopped) return StoppedError();
  return base::Status();
}

base::Result<std::size_t> Socket::Read(char* buffer, std::size_t size) {
  // A ready socket never parks, so without this check it would go on yielding data after the
  // deadline.
  if (Expired(read_deadline_)) return TimeoutError();
  while (true) {
    if (!readable_) {
      if (base::Status waited = WaitReadable(); !waited.Ok()) return waited;
      // OK means only that the fiber was woken, so the flag is tested again.
      continue;
    }
    const ssize_t got = ::read(fd_, buffer, size);
    // For example, 5 bytes into a 256-byte buffer clear the flag, while a full 256 leave it set
    // because more may be queued.
    if (got >= 0) {
      // A short read drained the socket: the next arrival raises a new edge. Not so after the
      // peer's end of stream, which is readable for good.
      if (got > 0 && static_cast<std::size_t>(got) < size && !input_ended_) readable_ = false;
      return static_cast<std::size_t>(got);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      readable_ = false;
      continue;
    }
    if (errno == EINTR) continue;
    return base::ErrnoStatus("read", errno);
  }
}

base::Status Socket::WriteAll(const iovec* parts, int count, bool more) {
  if (Expired(write_deadline_)) return TimeoutError();
  constexpr int kMaxParts = 16;
  // A private copy, since partial sends advance the entries. Empty parts take no slot, and a
  // seventeenth non-empty one fails before anything is sent.
  iovec pending[kMaxParts];
  int pending_count = 0;
  for (int i = 0; i < count; ++i) {
    if (parts[i].iov_len == 0) continue;
    if (pending_count == kMaxParts) return base::Status::Error("too many buffers", EINVAL);
    pending[pending_count++] = parts[i];
  }
  iovec* next = pending;
  while (pending_count > 0) {
    if (!writable_) {
      if (base::Status waited = WaitWritable(); !waited.Ok()) return waited;
      continue;
    }
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<std::size_t>(pending_count);
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE.
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        writable_ = false;
        continue;
      }
      if (errno == EINTR) continue;
      return base::ErrnoStatus("write", errno);
    }
    std::size_t remaining = static_cast<std::size_t>(sent);
    // Parts of 10 and 20 bytes with 15 sent: the first is dropped, and the second goes on 5 bytes
    // in with 15 left.
    while (pending_count > 0 && remaining >= next->iov_len) {
      remaining -= next->iov_len;
      ++next;
      --pending_count;
    }
    if (pending_count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + remaining;
      next->iov_len -= remaining;
      // The kernel took less than offered: its buffer is full until the next edge.
      writable_ = false;
    }
  }
  return base::Status();
}

base::Result<std::size_t> Socket::SendFile(int file_fd, off_t offset, std::size_t count) {
  if (Expired(write_deadline_)) return TimeoutError();
  std::size_t total = 0;
  while (total < count) {
    if (!writable_) {
      if (base::Status waited = WaitWritable(); !waited.Ok()) return waited;
      continue;
    }
    // The call advances `offset` itself, so only the remaining count is recomputed.
    const ssize_t sent = ::sendfile(fd_, file_fd, &offset, count - total);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        writable_ = false;
        continue;
      }
      if (errno == EINTR) continue;
      return base::ErrnoStatus("sendfile", errno);
    }
    if (sent == 0) break;  // the file is shorter than it was said to be
    total += static_cast<std::size_t>(sent);
    // Successive calls may succeed without parking, so the deadline is checked here as well; a
    // finished transfer still counts as success.
    if (Expired(write_deadline_) && total < count) return TimeoutError();
  }
  return total;
}

void Socket::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void SleepUntil(TimePoint deadline) {
  EventLoop* loop = EventLoop::Current();
  // An early wake parks again until the same absolute time; a time-out or a stop ends the loop.
  while (loop->Park(deadline) == WakeReason::kWoken) {
  }
}

}  // namespace reactor
