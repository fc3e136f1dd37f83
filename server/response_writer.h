// server/response_writer.h
//
// The response of one request. A handler fills the header set, optionally writes a status, and
// writes body bytes; the connection then calls Finish. Body bytes collect in a 2,048-byte response
// buffer; the response header is decided and written when that buffer overflows or at Finish,
// whichever comes first, so a small response carries Content-Length and a larger one is streamed
// (chunked for HTTP/1.1, ended by closing for HTTP/1.0). At that moment the writer also drains a
// request body the handler left unread, adds Date and a sniffed Content-Type, and decides whether
// the connection survives the response.
//
// Thread safety: task-confined.

#ifndef SERVER_RESPONSE_WRITER_H_
#define SERVER_RESPONSE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "server/body_reader.h"
#include "server/connection_io.h"
#include "server/header.h"
#include "server/request_head.h"

namespace server {

// What the response writer needs to know of the request it answers.
struct ResponseContext {
  bool head = false;   // the method is HEAD: no body is ever sent
  bool http11 = true;  // HTTP/1.1 or later
  bool wants_http10_keep_alive = false;
  bool wants_close = false;            // the request asked to end the connection
  bool request_closes = false;         // by its version and Connection field alone
  bool expects_continue = false;       // an HTTP/1.1 body behind "Expect: 100-continue"
  int64_t request_content_length = 0;  // 0 for no body, -1 for chunked
  bool close_after_reply = false;      // already decided by the connection
};

class ResponseWriter {
 public:
  static constexpr std::size_t kBufferSize = 2048;
  static constexpr int64_t kMaxDrainedBody = 262144;

  ResponseWriter(ConnectionOutput* output, BodyReader* body) : output_(output), body_(body) {}

  // --- For handlers ---

  // The header set. Changes after the status is written have no effect on the response, except
  // for the values of declared trailer fields.
  Header& Headers() { return handler_header_; }

  // Writes the status (100 to 999). Only the first call counts.
  void WriteStatus(int code);

  struct WriteResult {
    std::size_t count = 0;  // bytes taken
    base::Status error;
  };
  // Writes body bytes; a write before any status writes 200 first. Fails for a status or method
  // without body, past a declared Content-Length, and once a write to the peer has failed.
  // For HEAD the bytes are taken and counted but never sent. Suspends the calling fiber.
  WriteResult Write(std::string_view data);

  // Writes `length` bytes of the open file `file_fd`, from `offset` on, as body bytes: the
  // response header and whatever is buffered go out first, then the file's bytes with sendfile,
  // never through memory. Counted like Write; for HEAD nothing is sent.
  // Suspends the calling fiber.
  WriteResult WriteFile(int file_fd, int64_t offset, int64_t length);

  // --- For the connection ---

  // Starts the response of a new request.
  void Begin(const ResponseContext& context);

  // Finishes the response after the handler returned: status 200 if none was written, the rest
  // of the buffer, the end of a chunked body, the output pushed to the peer, and then the rest of
  // an unread request body read (within limits) so the connection can be reused.
  // Suspends the calling fiber.
  void Finish();

  // Marks that the request body is too large to drain: the connection closes after the response,
  // with a lingering close.
  void RequestTooLarge();

  // After Finish: whether the connection may serve another request, and whether ending it calls
  // for a lingering close.
  bool ShouldReuseConnection() const;
  bool LingerOnClose() const { return request_body_limit_hit_ || body_closed_early_; }

 private:
  // Writes status 200 if no status is written yet, then counts `count` more body bytes. Returns
  // false, with *error set to what refuses them, for a status without body, more than the
  // declared length, or an earlier failed write to the peer. A page writes hundreds of pieces, so
  // the sound case builds no Status.
  bool AdmitBodyBytes(int64_t count, base::Status* error);
  // Passes bytes from the response buffer (or a large write) on to the connection.
  std::size_t PassOn(std::string_view bytes);
  // Decides and writes the response header; `buffered` are the body bytes known so far.
  void SendHeader(std::string_view buffered);
  void WriteTrailers();
  bool BodyFailed() const { return output_->Failed(); }

  ConnectionOutput* output_;
  BodyReader* body_;
  ResponseContext context_;

  Header handler_header_;
  Header sent_header_;  // the header as it stood when the status was written
  std::vector<std::string> declared_trailers_;
  std::string head_text_;
  std::vector<const Header::Entry*> sorted_fields_;  // scratch space of the head text
  int status_ = 0;
  bool status_written_ = false;
  bool header_sent_ = false;
  bool handler_done_ = false;
  bool chunking_ = false;
  bool close_after_reply_ = false;
  bool request_body_limit_hit_ = false;
  bool body_closed_early_ = false;
  int64_t content_length_ = -1;  // declared or computed; -1 when unknown
  int64_t written_ = 0;
  std::size_t buffered_ = 0;
  char buffer_[kBufferSize];
};

}  // namespace server

#endif  // SERVER_RESPONSE_WRITER_H_
