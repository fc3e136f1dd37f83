// server/body_reader.h
//
// Reads the body of one request from the connection: nothing, a body of a declared length, or a
// chunked body, whose framing (sizes, extensions, trailer fields) it removes. It also sends the
// interim "100 Continue" answer when a handler first reads the body of a request that asked for
// it, as long as the response header has not gone out.
//
// Thread safety: task-confined.

#ifndef SERVER_BODY_READER_H_
#define SERVER_BODY_READER_H_

#include <cstddef>
#include <cstdint>

#include "server/connection_io.h"
#include "server/request.h"

namespace server {

// Longest line of chunk framing (a size line or a trailer field), line end included.
inline constexpr std::size_t kMaxFramingLine = 4096;

class BodyReader final : public RequestBody {
 public:
  BodyReader(ConnectionInput* input, ConnectionOutput* output) : input_(input), output_(output) {}

  // Starts the body of a new request: `content_length` bytes, or chunked for -1. With
  // `send_continue`, the first Read sends "HTTP/1.1 100 Continue" first.
  void Begin(int64_t content_length, bool send_continue);

  base::Result<std::size_t> Read(char* buffer, std::size_t size) override;

  // True when the body has been read to its end (always for an empty body).
  bool SawEnd() const { return state_ == State::kDone; }
  // Bytes of a declared-length body not read yet; -1 for a chunked body.
  int64_t KnownRemaining() const { return chunked_ ? -1 : remaining_; }
  // The response header went out: no interim answer may follow it.
  void DisableContinue() { continue_allowed_ = false; }

  enum class DiscardOutcome { kEnd, kLimit, kError };
  // Reads and drops up to `limit` bytes: kEnd when the body ended within them, kLimit when it
  // did not, kError when reading failed. `discarded` receives the count.
  // Suspends the calling fiber.
  DiscardOutcome Discard(int64_t limit, int64_t* discarded);

 private:
  enum class State { kData, kChunkSize, kChunkEnd, kTrailer, kDone, kFailed };

  // Reads raw bytes of the stream after the head: the buffered ones first.
  base::Result<std::size_t> ReadRaw(char* buffer, std::size_t size);
  // One line of chunk framing, without its line end; `line` is valid until the next read.
  base::Status ReadFramingLine(std::string_view* line);
  base::Status Fail(std::string message);

  ConnectionInput* input_;
  ConnectionOutput* output_;
  State state_ = State::kDone;
  bool chunked_ = false;
  int64_t remaining_ = 0;  // of the whole body, or of the current chunk
  bool continue_allowed_ = false;
  bool continue_sent_ = false;
  base::Status failure_;
};

}  // namespace server

#endif  // SERVER_BODY_READER_H_
