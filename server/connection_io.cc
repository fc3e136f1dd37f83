#include "server/connection_io.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace server {

namespace {
constexpr std::size_t kInitialInputSize = 4096;
// A buffer that grew beyond this for one large head is given back when the connection is idle.
constexpr std::size_t kKeptInputSize = 64 * 1024;
}  // namespace

base::Result<std::size_t> ConnectionInput::ReadMore(std::size_t max) {
  if (data_ == nullptr) Reserve(kInitialInputSize);
  if (start_ == filled_ && filled_ > pinned_) {
    // Everything read is consumed: reuse the space after the pinned bytes.
    start_ = filled_ = pinned_;
  }
  // While a head is pinned only the buffered bytes may move, never the head: ask for one byte,
  // which the space kept after a pinned head always holds.
  if (FreeSpace() == 0) Reserve(pinned_ > 0 ? 1 : kInitialInputSize);
  base::Result<std::size_t> got = socket_->Read(data_.get() + filled_, std::min(max, FreeSpace()));
  if (got.Ok()) filled_ += *got;
  return got;
}

void ConnectionInput::Reserve(std::size_t free) {
  if (data_ != nullptr && FreeSpace() >= free) return;
  const std::size_t buffered = filled_ - start_;
  const std::size_t kept = pinned_;  // pinned bytes stay at the front
  if (data_ != nullptr && kept + buffered + free <= capacity_) {
    std::memmove(data_.get() + kept, data_.get() + start_, buffered);
  } else {
    const std::size_t capacity =
        std::max(kInitialInputSize, std::max(capacity_ * 2, kept + buffered + free));
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (data_ != nullptr) {
      std::memcpy(grown.get(), data_.get(), kept);
      std::memcpy(grown.get() + kept, data_.get() + start_, buffered);
    }
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  start_ = kept;
  filled_ = kept + buffered;
}

void ConnectionInput::Compact() {
  pinned_ = 0;
  const std::size_t buffered = filled_ - start_;
  if (capacity_ > kKeptInputSize && buffered <= kInitialInputSize) {
    auto smaller = std::make_unique_for_overwrite<char[]>(kInitialInputSize);
    std::memcpy(smaller.get(), data_.get() + start_, buffered);
    data_ = std::move(smaller);
    capacity_ = kInitialInputSize;
  } else if (start_ > 0 && buffered > 0) {
    std::memmove(data_.get(), data_.get() + start_, buffered);
  }
  start_ = 0;
  filled_ = buffered;
}

void ConnectionOutput::Write(std::string_view data) {
  if (Failed() || data.empty()) return;
  if (data.size() <= kBufferSize - used_) {
    std::memcpy(buffer_ + used_, data.data(), data.size());
    used_ += data.size();
    return;
  }
  if (data.size() < kBufferSize) {
    // The buffer is filled before it goes, so that every write to the socket carries a whole
    // buffer.
    const std::size_t taken = kBufferSize - used_;
    std::memcpy(buffer_ + used_, data.data(), taken);
    used_ = kBufferSize;
    Flush();
    if (Failed()) return;
    std::memcpy(buffer_, data.data() + taken, data.size() - taken);
    used_ = data.size() - taken;
    return;
  }
  const iovec parts[2] = {{buffer_, used_}, {const_cast<char*>(data.data()), data.size()}};
  used_ = 0;
  error_ = socket_->WriteAll(parts, 2);
}

void ConnectionOutput::Flush(bool more) {
  if (Failed() || used_ == 0) return;
  const iovec part = {buffer_, used_};
  used_ = 0;
  error_ = socket_->WriteAll(&part, 1, more);
}

void ConnectionOutput::SendFile(int file_fd, int64_t offset, int64_t length) {
  if (Failed() || length <= 0) {
    Flush();
    return;
  }
  if (static_cast<uint64_t>(length) <= kBufferSize - used_) {
    const std::size_t wanted = static_cast<std::size_t>(length);
    std::size_t got = 0;
    int read_error = 0;
    while (got < wanted) {
      const ssize_t read = ::pread(file_fd, buffer_ + used_ + got, wanted - got,
                                   static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) read_error = errno;
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    used_ += got;
    if (got == wanted) return;
    Flush();
    if (Failed()) return;
    error_ = read_error != 0
                 ? base::ErrnoStatus("read", read_error)
                 : base::Status::Error("read: the file ended before its announced length");
    return;
  }
  // The buffered bytes (a response or part head) are held back to go in the body's first segment
  // unless that segment would then need one page fragment more than a packet can carry: sendfile
  // hands the file to the socket 64 KiB at a time, and 64 KiB from an offset inside a page span
  // 17 pages, which with the head's own fragment is more than the 17 a packet holds. There the
  // split costs more than the head's separate segment (measured: 1000-66535 of a file at 114k
  // against 158k requests/s, 1000-65535 at 203k against 190k).
  constexpr int64_t kPage = 4096;
  constexpr int64_t kSpliceChunk = 16 * kPage;
  Flush(/*more=*/offset % kPage + std::min(length, kSpliceChunk) <= kSpliceChunk);
  if (Failed()) return;
  base::Result<std::size_t> sent =
      socket_->SendFile(file_fd, static_cast<off_t>(offset), static_cast<std::size_t>(length));
  if (!sent.Ok()) {
    error_ = sent.Error();
  } else if (static_cast<int64_t>(*sent) < length) {
    error_ = base::Status::Error("sendfile: the file ended before its announced length");
  }
}

}  // namespace server
