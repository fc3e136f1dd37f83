#include "server/response_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "base/clock.h"
#include "base/strings.h"
#include "server/sniff.h"
#include "server/status_text.h"

namespace server {

namespace {

const char kBodyNotAllowed[] = "http: request method or response status code does not allow body";
const char kWroteTooMuch[] = "http: wrote more than the declared Content-Length";

bool ParseLength(std::string_view text, int64_t* length) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *length);
  return error == std::errc() && end == text.data() + text.size() && *length >= 0;
}

// The line that opens a chunk of `size` bytes: the size in lower-case hexadecimal, CR LF.
std::string ChunkSizeLine(std::size_t size) {
  char line[24];
  auto [end, error] = std::to_chars(line, line + 16, size, 16);
  *end++ = '\r';
  *end++ = '\n';
  return std::string(line, static_cast<std::size_t>(end - line));
}

void AppendHeaderLine(std::string* out, std::string_view name, std::string_view value) {
  out->append(name);
  out->append(": ");
  const std::size_t start = out->size();
  out->append(value);
  // A line break inside a value would end the field early: it becomes a space.
  for (std::size_t i = start; i < out->size(); ++i) {
    if ((*out)[i] == '\r' || (*out)[i] == '\n') (*out)[i] = ' ';
  }
  out->append("\r\n");
}

// Writes the fields of `header` sorted by name, values of one name in the order added.
void AppendSortedFields(std::string* out, const Header& header) {
  const auto& entries = header.Entries();
  std::vector<const Header::Entry*> sorted;
  sorted.reserve(entries.size());
  for (const Header::Entry& entry : entries) sorted.push_back(&entry);
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const Header::Entry* a, const Header::Entry* b) { return a->name < b->name; });
  for (const Header::Entry* entry : sorted) AppendHeaderLine(out, entry->name, entry->value);
}

}  // namespace

void ResponseWriter::Begin(const ResponseContext& context) {
  context_ = context;
  handler_header_.Clear();
  sent_header_.Clear();
  declared_trailers_.clear();
  status_ = 0;
  status_written_ = false;
  header_sent_ = false;
  handler_done_ = false;
  chunking_ = false;
  close_after_reply_ = context.close_after_reply;
  request_body_limit_hit_ = false;
  body_closed_early_ = false;
  content_length_ = -1;
  written_ = 0;
  buffered_ = 0;
}

void ResponseWriter::WriteStatus(int code) {
  if (status_written_) return;
  if (code < 100 || code > 999)
    throw std::invalid_argument("invalid status code " + std::to_string(code));
  status_written_ = true;
  status_ = code;
  const std::string_view length = handler_header_.Get("Content-Length");
  if (!length.empty()) {
    if (!ParseLength(length, &content_length_)) {
      content_length_ = -1;
      handler_header_.Del("Content-Length");
    }
  }
  sent_header_ = handler_header_;
}

base::Status ResponseWriter::AdmitBodyBytes(int64_t count) {
  if (!status_written_) WriteStatus(200);
  if (count == 0) return base::Status();
  if (!BodyAllowedForStatus(status_)) return base::Status::Error(kBodyNotAllowed);
  written_ += count;
  if (content_length_ != -1 && written_ > content_length_) {
    return base::Status::Error(kWroteTooMuch);
  }
  // Most writes find the connection sound: then there is no error to copy.
  return output_->Failed() ? output_->Error() : base::Status();
}

ResponseWriter::WriteResult ResponseWriter::Write(std::string_view data) {
  WriteResult result;
  result.error = AdmitBodyBytes(static_cast<int64_t>(data.size()));
  if (data.empty() || !result.error.Ok()) return result;
  while (data.size() > kBufferSize - buffered_) {
    std::size_t taken;
    if (buffered_ == 0) {
      // A large write with nothing held back goes on as it is, in one piece.
      taken = PassOn(data);
    } else {
      taken = kBufferSize - buffered_;
      std::memcpy(buffer_ + buffered_, data.data(), taken);
      buffered_ = kBufferSize;
      PassOn(std::string_view(buffer_, kBufferSize));
      buffered_ = 0;
    }
    result.count += taken;
    data.remove_prefix(taken);
    if (BodyFailed()) {
      result.error = output_->Error();
      return result;
    }
  }
  std::memcpy(buffer_ + buffered_, data.data(), data.size());
  buffered_ += data.size();
  result.count += data.size();
  return result;
}

ResponseWriter::WriteResult ResponseWriter::WriteFile(int file_fd, int64_t offset, int64_t length) {
  WriteResult result;
  result.error = AdmitBodyBytes(std::max<int64_t>(length, 0));
  if (length <= 0 || !result.error.Ok()) return result;
  if (buffered_ > 0) {
    PassOn(std::string_view(buffer_, buffered_));
    buffered_ = 0;
  }
  if (!header_sent_) SendHeader({});
  if (!context_.head) {
    if (chunking_) {
      output_->Write(ChunkSizeLine(static_cast<std::size_t>(length)));
    }
    output_->SendFile(file_fd, offset, length);
    if (chunking_) output_->Write("\r\n");
  }
  if (BodyFailed()) {
    result.error = output_->Error();
    return result;
  }
  result.count = static_cast<std::size_t>(length);
  return result;
}

std::size_t ResponseWriter::PassOn(std::string_view bytes) {
  if (!header_sent_) SendHeader(bytes);
  if (context_.head) return bytes.size();
  if (chunking_) output_->Write(ChunkSizeLine(bytes.size()));
  output_->Write(bytes);
  if (chunking_) output_->Write("\r\n");
  return BodyFailed() ? 0 : bytes.size();
}

void ResponseWriter::RequestTooLarge() {
  close_after_reply_ = true;
  request_body_limit_hit_ = true;
  if (!status_written_) handler_header_.Set("Connection", "close");
}

void ResponseWriter::SendHeader(std::string_view buffered) {
  header_sent_ = true;
  body_->DisableContinue();
  Header& header = sent_header_;
  const bool body_allowed = BodyAllowedForStatus(status_);

  struct {
    std::string_view date;
    std::string content_length;
    std::string_view content_type;
    std::string_view connection;
    std::string_view transfer_encoding;
  } added;

  bool trailers = false;
  for (const Header::Entry& entry : header.Entries()) {
    if (entry.name != "Trailer") continue;
    trailers = true;
    std::string_view list = entry.value;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view name = base::TrimAsciiSpace(list.substr(0, comma));
      if (!name.empty()) declared_trailers_.push_back(CanonicalHeaderName(name));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  const std::string coding(header.Get("Transfer-Encoding"));
  const bool has_coding = !coding.empty();

  // The whole body is known when the handler has returned: declare its length.
  if (handler_done_ && !trailers && !has_coding && body_allowed && !header.Has("Content-Length") &&
      (!context_.head || !buffered.empty())) {
    content_length_ = static_cast<int64_t>(buffered.size());
    added.content_length = std::to_string(buffered.size());
  }

  bool has_length = content_length_ != -1;
  if (context_.wants_http10_keep_alive && (context_.head || has_length || !body_allowed)) {
    if (!header.Has("Connection")) added.connection = "keep-alive";
  } else if (!context_.http11 || context_.wants_close) {
    close_after_reply_ = true;
  }
  if (header.Get("Connection") == "close") close_after_reply_ = true;

  // A peer that waits for "100 Continue" before it sends the body leaves the stream undefined.
  if (context_.expects_continue && !body_->SawEnd()) close_after_reply_ = true;

  // Read what the handler left of the request body, so that the next request can be read; a body
  // too large for that ends the connection instead.
  if (context_.request_content_length != 0 && !close_after_reply_ && !body_->SawEnd()) {
    bool too_large = false;
    const int64_t known = body_->KnownRemaining();
    if (known >= kMaxDrainedBody) {
      too_large = true;
    } else {
      int64_t discarded = 0;
      switch (body_->Discard(kMaxDrainedBody + 1, &discarded)) {
        case BodyReader::DiscardOutcome::kEnd:
          break;
        case BodyReader::DiscardOutcome::kLimit:
          too_large = true;
          break;
        case BodyReader::DiscardOutcome::kError:
          close_after_reply_ = true;
          break;
      }
    }
    if (too_large) {
      RequestTooLarge();
      header.Del("Connection");
      added.connection = "close";
    }
  }

  if (body_allowed) {
    if (!header.Has("Content-Type") && header.Get("Content-Encoding").empty() && !has_coding &&
        !buffered.empty()) {
      added.content_type = DetectContentType(buffered);
    }
  } else if (status_ == 304) {
    header.Del("Content-Type");
    header.Del("Content-Length");
    header.Del("Transfer-Encoding");
  } else {
    header.Del("Content-Length");
    header.Del("Transfer-Encoding");
  }

  if (!header.Has("Date")) added.date = base::CachedHttpDate();

  if (has_length && has_coding && coding != "identity") {
    header.Del("Content-Length");
    has_length = false;
  }

  if (context_.head || !body_allowed) {
    header.Del("Transfer-Encoding");
  } else if (has_length) {
    header.Del("Transfer-Encoding");
  } else if (context_.http11) {
    if (coding == "identity") {
      // The peer learns where the body ends when the connection closes.
      close_after_reply_ = true;
      header.Del("Transfer-Encoding");
    } else {
      chunking_ = true;
      added.transfer_encoding = "chunked";
      if (coding == "chunked") header.Del("Transfer-Encoding");
    }
  } else {
    close_after_reply_ = true;
    header.Del("Transfer-Encoding");
  }
  if (chunking_) header.Del("Content-Length");

  if (close_after_reply_ && !base::HasToken(header.Get("Connection"), "close")) {
    header.Del("Connection");
    if (context_.http11) added.connection = "close";
  }

  // The head text is built in a buffer the writer keeps, so a response allocates nothing here.
  std::string& head = head_text_;
  head.clear();
  head.append(context_.http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  const std::string_view text = StatusText(status_);
  head.append(std::to_string(status_));
  if (!text.empty()) {
    head.push_back(' ');
    head.append(text);
  } else {
    head.append(" status code ");
    head.append(std::to_string(status_));
  }
  head.append("\r\n");
  AppendSortedFields(&head, header);
  if (!added.date.empty()) AppendHeaderLine(&head, "Date", added.date);
  if (!added.content_length.empty())
    AppendHeaderLine(&head, "Content-Length", added.content_length);
  if (!added.content_type.empty()) AppendHeaderLine(&head, "Content-Type", added.content_type);
  if (!added.connection.empty()) AppendHeaderLine(&head, "Connection", added.connection);
  if (!added.transfer_encoding.empty()) {
    AppendHeaderLine(&head, "Transfer-Encoding", added.transfer_encoding);
  }
  head.append("\r\n");
  output_->Write(head);
}

void ResponseWriter::WriteTrailers() {
  Header trailer;
  for (const std::string& name : declared_trailers_) {
    for (const Header::Entry& entry : handler_header_.Entries()) {
      if (entry.name == name) trailer.Add(entry.name, entry.value);
    }
  }
  std::string text;
  AppendSortedFields(&text, trailer);
  output_->Write(text);
}

void ResponseWriter::Finish() {
  handler_done_ = true;
  if (!status_written_) WriteStatus(200);
  if (buffered_ > 0 && !BodyFailed()) PassOn(std::string_view(buffer_, buffered_));
  buffered_ = 0;
  if (!header_sent_) SendHeader({});
  if (chunking_) {
    output_->Write("0\r\n");
    WriteTrailers();
    output_->Write("\r\n");
  }
  output_->Flush();

  // The rest of the body is read now that the peer has its answer: up to the drain limit, so
  // that a connection that stays open stays in step, and a larger rest calls for a lingering
  // close.
  if (context_.request_content_length != 0 && !body_->SawEnd()) {
    const int64_t known = body_->KnownRemaining();
    if (context_.request_closes && known >= 0) {
      // The connection ends next and no trailer waits behind a body of declared length.
    } else if (known > kMaxDrainedBody) {
      body_closed_early_ = true;
    } else {
      int64_t discarded = 0;
      body_->Discard(kMaxDrainedBody, &discarded);
      if (discarded == kMaxDrainedBody) body_closed_early_ = true;
    }
  }
}

bool ResponseWriter::ShouldReuseConnection() const {
  if (close_after_reply_) return false;
  if (!context_.head && content_length_ != -1 && BodyAllowedForStatus(status_) &&
      content_length_ != written_) {
    return false;  // the peer would read the wrong number of bytes as this body
  }
  if (output_->Failed()) return false;
  return !body_closed_early_;
}

}  // namespace server
