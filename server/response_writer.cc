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

// Appends the line of a field whose value holds no line break.
void AppendCleanHeaderLine(std::string* out, std::string_view name, std::string_view value) {
  // The line is sized once and filled in place.
  const std::size_t start = out->size();
  out->resize(start + name.size() + value.size() + 4);
  char* line = out->data() + start;
  line = std::copy(name.begin(), name.end(), line);
  *line++ = ':';
  *line++ = ' ';
  line = std::copy(value.begin(), value.end(), line);
  *line++ = '\r';
  *line = '\n';
}

void AppendHeaderLine(std::string* out, std::string_view name, std::string_view value) {
  AppendCleanHeaderLine(out, name, value);
  // A line break inside a value would end the field early: it becomes a space. Values seldom
  // hold one, and the library's search finds that out faster than a loop over the bytes.
  if (value.find('\r') != std::string_view::npos || value.find('\n') != std::string_view::npos) {
    const auto value_end = out->end() - 2;
    std::replace_if(
        value_end - static_cast<std::ptrdiff_t>(value.size()), value_end,
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
  }
}

// Writes the fields of `header` sorted by name, values of one name in the order added. `sorted`
// is scratch space, kept by the caller for its capacity.
void AppendSortedFields(std::string* out, const Header& header,
                        std::vector<const Header::Entry*>* sorted) {
  // An insertion sort: each field moves in front of those with greater names only, which keeps
  // the order of equal names, and for the few fields of a response it costs less than a general
  // sort.
  sorted->clear();
  for (const Header::Entry& entry : header.Entries()) {
    sorted->push_back(&entry);
    for (auto at = sorted->end() - 1; at != sorted->begin() && entry.name < (*(at - 1))->name;
         --at) {
      std::iter_swap(at, at - 1);
    }
  }
  for (const Header::Entry* entry : *sorted) AppendHeaderLine(out, entry->name, entry->value);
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

[[gnu::always_inline]] inline bool ResponseWriter::AdmitBodyBytes(int64_t count,
                                                                  base::Status* error) {
  if (!status_written_) WriteStatus(200);
  if (count == 0) return true;
  if (!BodyAllowedForStatus(status_)) {
    *error = base::Status::Error(kBodyNotAllowed);
    return false;
  }
  written_ += count;
  if (content_length_ != -1 && written_ > content_length_) {
    *error = base::Status::Error(kWroteTooMuch);
    return false;
  }
  if (output_->Failed()) {
    *error = output_->Error();
    return false;
  }
  return true;
}

ResponseWriter::WriteResult ResponseWriter::Write(std::string_view data) {
  WriteResult result;
  if (!AdmitBodyBytes(static_cast<int64_t>(data.size()), &result.error) || data.empty()) {
    return result;
  }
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
  if (!AdmitBodyBytes(std::max<int64_t>(length, 0), &result.error) || length <= 0) return result;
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

  // The fields the framing depends on, found in one walk over the header. Those the writer
  // leaves out are removed only at the end, so the views of their values stay valid until then.
  struct Field {
    explicit Field(std::string_view field_name) : name(field_name) {}
    std::string_view name;
    bool present = false;
    std::string_view value;  // the first one
    bool dropped = false;    // left out of the response
  };
  Field content_length("Content-Length");
  Field content_type("Content-Type");
  Field content_encoding("Content-Encoding");
  Field connection("Connection");
  Field transfer_encoding("Transfer-Encoding");
  Field date("Date");
  Field* const framing[] = {&content_length, &content_type,      &content_encoding,
                            &connection,     &transfer_encoding, &date};
  bool trailers = false;
  for (const Header::Entry& entry : header.Entries()) {
    if (entry.name == "Trailer") {
      trailers = true;
      std::string_view list = entry.value;
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view name = base::TrimAsciiSpace(list.substr(0, comma));
        if (!name.empty()) declared_trailers_.push_back(CanonicalHeaderName(name));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
      continue;
    }
    for (Field* field : framing) {
      if (entry.name != field->name) continue;
      if (!field->present) {
        field->present = true;
        field->value = entry.value;
      }
      break;
    }
  }
  const std::string_view coding = transfer_encoding.value;
  const bool has_coding = !coding.empty();

  // The whole body is known when the handler has returned: declare its length.
  if (handler_done_ && !trailers && !has_coding && body_allowed && !content_length.present &&
      (!context_.head || !buffered.empty())) {
    content_length_ = static_cast<int64_t>(buffered.size());
    added.content_length = std::to_string(buffered.size());
  }

  bool has_length = content_length_ != -1;
  if (context_.wants_http10_keep_alive && (context_.head || has_length || !body_allowed)) {
    if (!connection.present) added.connection = "keep-alive";
  } else if (!context_.http11 || context_.wants_close) {
    close_after_reply_ = true;
  }
  if (connection.value == "close") close_after_reply_ = true;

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
      connection.dropped = true;
      added.connection = "close";
    }
  }

  if (body_allowed) {
    if (!content_type.present && content_encoding.value.empty() && !has_coding &&
        !buffered.empty()) {
      added.content_type = DetectContentType(buffered);
    }
  } else if (status_ == 304) {
    content_type.dropped = true;
    content_length.dropped = true;
    transfer_encoding.dropped = true;
  } else {
    content_length.dropped = true;
    transfer_encoding.dropped = true;
  }

  if (!date.present) added.date = base::CachedHttpDate();

  if (has_length && has_coding && coding != "identity") {
    content_length.dropped = true;
    has_length = false;
  }

  if (context_.head || !body_allowed) {
    transfer_encoding.dropped = true;
  } else if (has_length) {
    transfer_encoding.dropped = true;
  } else if (context_.http11) {
    if (coding == "identity") {
      // The peer learns where the body ends when the connection closes.
      close_after_reply_ = true;
      transfer_encoding.dropped = true;
    } else {
      chunking_ = true;
      added.transfer_encoding = "chunked";
      if (coding == "chunked") transfer_encoding.dropped = true;
    }
  } else {
    close_after_reply_ = true;
    transfer_encoding.dropped = true;
  }
  if (chunking_) content_length.dropped = true;

  if (close_after_reply_ && (connection.dropped || !base::HasToken(connection.value, "close"))) {
    connection.dropped = true;
    if (context_.http11) added.connection = "close";
  }
  for (const Field* field : framing) {
    if (field->present && field->dropped) header.Del(field->name);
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
  AppendSortedFields(&head, header, &sorted_fields_);
  // The values the writer adds itself hold no line break.
  if (!added.date.empty()) AppendCleanHeaderLine(&head, "Date", added.date);
  if (!added.content_length.empty()) {
    AppendCleanHeaderLine(&head, "Content-Length", added.content_length);
  }
  if (!added.content_type.empty()) {
    AppendCleanHeaderLine(&head, "Content-Type", added.content_type);
  }
  if (!added.connection.empty()) AppendCleanHeaderLine(&head, "Connection", added.connection);
  if (!added.transfer_encoding.empty()) {
    AppendCleanHeaderLine(&head, "Transfer-Encoding", added.transfer_encoding);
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
  AppendSortedFields(&text, trailer, &sorted_fields_);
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
