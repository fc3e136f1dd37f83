/*
 * Turns the bytes after a request head into plain body bytes with a small state machine. Begin
 * picks the first state, and each Read runs the machine until it has data, the end or an error.
 * Chunks cycle through kChunkSize, kData and kChunkEnd; the zero-size chunk leads through kTrailer
 * to kDone. Data and framing come from the same ConnectionInput, and bytes beyond the body stay
 * buffered there for the next request. A failure is kept and returned again by later Reads until
 * the next Begin.
 */
#include "server/body_reader.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace server {

void BodyReader::Begin(int64_t content_length, bool send_continue) {
  chunked_ = content_length < 0;
  remaining_ = chunked_ ? 0 : content_length;
  state_ = chunked_ ? State::kChunkSize : (content_length > 0 ? State::kData : State::kDone);
  continue_allowed_ = send_continue;
  continue_sent_ = false;
  failure_ = base::Status();
}

base::Status BodyReader::Fail(std::string message) {
  state_ = State::kFailed;
  failure_ = base::Status::Error(std::move(message));
  return failure_;
}

base::Result<std::size_t> BodyReader::ReadRaw(char* buffer, std::size_t size) {
  std::string_view buffered = input_->Buffered();
  if (buffered.empty()) {
    // A declared-length read is capped at remaining_, so going direct cannot swallow the next
    // request. Chunk data goes through the buffer instead, where one socket read can also bring in
    // the framing behind it.
    if (size >= kMaxFramingLine && !chunked_) return input_->ReadDirect(buffer, size);
    base::Result<std::size_t> got = input_->ReadMore(std::max(size, kMaxFramingLine));
    if (!got.Ok()) return got;
    if (*got == 0) return std::size_t{0};
    buffered = input_->Buffered();
  }
  const std::size_t count = std::min(size, buffered.size());
  std::memcpy(buffer, buffered.data(), count);
  input_->Consume(count);
  return count;
}

base::Status BodyReader::ReadFramingLine(std::string_view* line) {
  // The line is a view into the input's buffer. Consume only moves an offset, so the view holds
  // until the next ReadMore.
  while (true) {
    const std::string_view buffered = input_->Buffered();
    const std::size_t end = buffered.find('\n');
    if (end != std::string_view::npos) {
      // The count includes the '\n': a line of 4095 bytes passes, one of 4096 is refused, which
      // agrees with the check on an unfinished line below.
      if (end + 1 >= kMaxFramingLine) return Fail("header line too long");
      *line = buffered.substr(0, end);
      input_->Consume(end + 1);
      if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
      return base::Status();
    }
    if (buffered.size() >= kMaxFramingLine) return Fail("header line too long");
    base::Result<std::size_t> got = input_->ReadMore(kMaxFramingLine);
    if (!got.Ok()) {
      state_ = State::kFailed;
      failure_ = got.Error();
      return failure_;
    }
    if (*got == 0) return Fail("unexpected EOF");
  }
}

base::Result<std::size_t> BodyReader::Read(char* buffer, std::size_t size) {
  // The flush matters because the peer may hold its body back until it sees this answer.
  if (continue_allowed_ && !continue_sent_ && state_ != State::kDone) {
    continue_sent_ = true;
    output_->Write("HTTP/1.1 100 Continue\r\n\r\n");
    output_->Flush();
  }
  while (true) {
    switch (state_) {
      case State::kDone:
        return std::size_t{0};
      case State::kFailed:
        return failure_;
      case State::kData: {
        // Must come before ReadRaw, whose zero count would be taken for a lost connection below.
        if (size == 0) return std::size_t{0};
        const auto wanted =
            static_cast<std::size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(size)));
        base::Result<std::size_t> got = ReadRaw(buffer, wanted);
        if (!got.Ok()) {
          state_ = State::kFailed;
          failure_ = got.Error();
          return failure_;
        }
        if (*got == 0) return Fail("unexpected EOF");
        remaining_ -= static_cast<int64_t>(*got);
        // A declared-length body is at its end now, but a chunked one needs a further Read to pass
        // the closing framing.
        if (remaining_ == 0) state_ = chunked_ ? State::kChunkEnd : State::kDone;
        return *got;
      }
      case State::kChunkSize: {
        std::string_view line;
        if (base::Status status = ReadFramingLine(&line); !status.Ok()) return status;
        line = line.substr(0, line.find(';'));  // extensions mean nothing here
        line = base::TrimAsciiSpace(line);
        if (line.empty()) return Fail("empty hex number for chunk length");
        // Sixteen hex digits fill 64 bits exactly, so the sum below cannot wrap. "1A" gives 1 * 16
        // + 10 = 26.
        if (line.size() > 16) return Fail("http chunk length too large");
        uint64_t chunk_size = 0;
        for (char c : line) {
          int digit;
          if (c >= '0' && c <= '9') {
            digit = c - '0';
          } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
          } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
          } else {
            return Fail("invalid byte in chunk length");
          }
          chunk_size = chunk_size * 16 + static_cast<uint64_t>(digit);
        }
        if (chunk_size > static_cast<uint64_t>(INT64_MAX)) {
          return Fail("http chunk length too large");
        }
        remaining_ = static_cast<int64_t>(chunk_size);
        state_ = remaining_ == 0 ? State::kTrailer : State::kData;
        break;
      }
      // A chunk's data is followed by a line end of its own, so the line read here has to be
      // empty.
      case State::kChunkEnd: {
        std::string_view line;
        if (base::Status status = ReadFramingLine(&line); !status.Ok()) return status;
        if (!line.empty()) return Fail("malformed chunked encoding");
        state_ = State::kChunkSize;
        break;
      }
      case State::kTrailer: {
        std::string_view line;
        if (base::Status status = ReadFramingLine(&line); !status.Ok()) return status;
        if (line.empty()) state_ = State::kDone;
        break;
      }
    }
  }
}

BodyReader::DiscardOutcome BodyReader::Discard(int64_t limit, int64_t* discarded) {
  *discarded = 0;
  // Continue is for handlers that want the body; dropping it must not invite the peer to send.
  const bool allowed = continue_allowed_;
  continue_allowed_ = false;
  char scratch[4096];
  while (*discarded < limit) {
    // With a limit of 5000 the requests are for at most 4096 and then 904 bytes, never past the
    // limit.
    const auto want =
        static_cast<std::size_t>(std::min<int64_t>(limit - *discarded, sizeof scratch));
    base::Result<std::size_t> got = Read(scratch, want);
    if (!got.Ok()) {
      continue_allowed_ = allowed;
      return DiscardOutcome::kError;
    }
    if (*got == 0) {
      continue_allowed_ = allowed;
      return SawEnd() ? DiscardOutcome::kEnd : DiscardOutcome::kError;
    }
    *discarded += static_cast<int64_t>(*got);
  }
  continue_allowed_ = allowed;
  // A declared body of exactly `limit` bytes counts as kEnd. A chunked one whose data stops there
  // is still in kChunkEnd and gives kLimit.
  return SawEnd() ? DiscardOutcome::kEnd : DiscardOutcome::kLimit;
}

}  // namespace server
