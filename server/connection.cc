/*
 * Runs the request loop of one connection. ServeConnection gathers a head, has it parsed, derives
 * the response's rules from it with ContextFor, and lets the handler or the server itself answer
 * through the writer. One set of input, body, writer and head objects serves the requests in turn,
 * and the request's views point into the input buffer, so the order of consuming, pinning and
 * compacting matters. Refused heads are answered with fixed text that bypasses the writer, and a
 * handler that throws ends the connection.
 */
#include "server/connection.h"

#include <string>

#include "base/stack_trace.h"
#include "base/strings.h"
#include "reactor/socket.h"
#include "server/body_reader.h"
#include "server/connection_io.h"
#include "server/log.h"
#include "server/request_head.h"
#include "server/response_writer.h"
#include "server/status_text.h"

namespace server {

namespace {

// Starts with the end of the status line and finishes with the blank line, so a status goes
// directly before it and the body directly after. With no length given, the close marks the end of
// the body.
constexpr std::string_view kFixedHeaders =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// The server's own answer to a refused request, written as it is: no Date, no length.
std::string RefusalText(Refusal refusal) {
  // The same text serves as status line and body, for example "400 Bad Request: malformed Host
  // header" in both places.
  auto with_message = [](int code, std::string_view message) {
    std::string status =
        std::to_string(code) + " " + std::string(StatusText(code)) + ": " + std::string(message);
    return "HTTP/1.1 " + status + std::string(kFixedHeaders) + status;
  };
  switch (refusal) {
    case Refusal::kUnsupportedTransferEncoding:
      return "HTTP/1.1 501 Not Implemented" + std::string(kFixedHeaders) +
             "Unsupported transfer encoding";
    case Refusal::kUnsupportedVersion:
      return with_message(505, "unsupported protocol version");
    case Refusal::kMissingHost:
      return with_message(400, "missing required Host header");
    case Refusal::kMalformedHost:
      return with_message(400, "malformed Host header");
    case Refusal::kInvalidHeaderName:
      return with_message(400, "invalid header name");
    case Refusal::kNone:
    case Refusal::kBadRequest:
      break;
  }
  return "HTTP/1.1 400 Bad Request" + std::string(kFixedHeaders) + "400 Bad Request";
}

constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";

// True when any value of the field `name` lists `token` among its comma-separated elements.
bool FieldListsToken(const ParsedHead& head, std::string_view name, std::string_view token) {
  for (const HeaderField& field : head.fields) {
    if (field.name != name) continue;
    std::string_view list = field.value;
    while (true) {
      // For "keep-alive, Close" and the token "close", the first element fails, the prefix up to
      // the comma is dropped, and " Close" matches after trimming. Without a comma, substr takes
      // the whole rest.
      const std::size_t comma = list.find(',');
      if (base::EqualFoldAscii(base::TrimAsciiSpace(list.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return false;
}

ResponseContext ContextFor(const ParsedHead& head) {
  ResponseContext context;
  context.head = head.method == "HEAD";
  context.http11 = head.ProtoAtLeast(1, 1);
  const std::string_view connection = head.Field("Connection");
  context.wants_http10_keep_alive =
      head.major == 1 && head.minor == 0 && base::HasToken(connection, "keep-alive");
  // HTTP/1.0 closes unless the peer lists keep-alive without close; later versions stay open
  // unless it lists close; anything below 1.0 closes.
  bool closes;
  if (head.major < 1) {
    closes = true;
  } else if (head.major == 1 && head.minor == 0) {
    closes = FieldListsToken(head, "Connection", "close") ||
             !FieldListsToken(head, "Connection", "keep-alive");
  } else {
    closes = FieldListsToken(head, "Connection", "close");
  }
  context.request_closes = closes;
  context.wants_close = closes || base::HasToken(connection, "close");
  // A chunked body has length -1 and so still qualifies, while an empty body leaves nothing to
  // invite.
  context.expects_continue = base::HasToken(head.Field("Expect"), "100-continue") &&
                             head.ProtoAtLeast(1, 1) && head.content_length != 0;
  context.request_content_length = head.content_length;
  // The opening of an HTTP/2 connection gets its answer and nothing more on this connection.
  context.close_after_reply = head.http2_preface;
  return context;
}

// The server's answer to OPTIONS *: no body, and at most a small request body read and dropped.
void AnswerServerOptions(ResponseWriter& writer, const Request& request) {
  writer.Headers().Set("Content-Length", "0");
  if (request.content_length == 0) return;
  char scratch[1024];
  std::size_t total = 0;
  // A total of exactly 4096 still needs another read to find the end. With 5000 bytes read in full
  // blocks, the fifth read brings the total from 4096 to 5000 and ends the loop.
  while (total <= kMaxOptionsBody) {
    base::Result<std::size_t> got = request.body->Read(scratch, sizeof scratch);
    if (!got.Ok() || *got == 0) return;
    total += *got;
  }
  writer.RequestTooLarge();
}

void LogFailure(std::string_view peer_address, std::string_view text, std::string_view trace) {
  std::string message = "http: panic serving ";
  message += peer_address;
  message += ": ";
  message += text;
  message += '\n';
  message += trace;
  LogLine(message);
}

// Ends the connection so that the peer can read the last answer before it sees the close: stop
// sending, give it time, then close (by the caller).
void LingeringClose(reactor::Socket& socket, ConnectionOutput& output) {
  // Closing a TCP socket with unread input can reset the connection and cost the peer the answer.
  // The order is therefore flush, end of stream, wait, and only then the caller's return.
  output.Flush();
  socket.ShutdownWrite();
  reactor::SleepUntil(reactor::Clock::now() + kLingerWait);
}

}  // namespace

// The trace is taken while the exception is being built, because the handler's frames are gone by
// the time ServeConnection catches it.
HandlerFailure::HandlerFailure(std::string message)
    : message_(std::move(message)),
      stack_trace_(base::CaptureStackTrace(kMaxStackTraceBytes, /*skip=*/1)) {}

// Declaration order matters: output, body and writer hold pointers to objects declared before
// them, and destruction runs in reverse.
void ServeConnection(int fd, std::string_view peer_address, const Handler& handler) {
  reactor::Socket socket(fd);
  ConnectionInput input(&socket);
  ConnectionOutput output(&socket);
  BodyReader body(&input, &output);
  ResponseWriter writer(&output, &body);
  RequestHeadScanner scanner;
  ParsedHead head;
  bool after_post = false;
  reactor::TimePoint start = reactor::Clock::now();

  while (true) {
    // The deadline is a fixed point counted from `start`, so a peer that sends its head in small
    // pieces gains no time.
    socket.SetReadDeadline(start + kReadTimeout);
    scanner.Reset(after_post);
    HeadScan scan;
    while (true) {
      const std::string_view buffered = input.Buffered();
      // The buffer can hold more than the limit when later bytes came along, so only the first
      // kHeadLimit bytes are scanned. A head that ends exactly there is found before the size
      // check below.
      scan = scanner.Scan(buffered.substr(0, std::min(buffered.size(), kHeadLimit)));
      if (scan.status != HeadStatus::kNeedMore) break;
      if (buffered.size() >= kHeadLimit) {
        socket.SetWriteDeadline(reactor::Clock::now() + kWriteTimeout);
        output.Write(kHeadTooLarge);
        // Part of the head is still unread here, hence the lingering close.
        LingeringClose(socket, output);
        return;
      }
      base::Result<std::size_t> got = input.ReadMore(kHeadLimit - buffered.size());
      if (!got.Ok() || *got == 0) return;  // nothing is answered to a head that never came
    }
    socket.SetWriteDeadline(reactor::Clock::now() + kWriteTimeout);
    if (scan.status == HeadStatus::kRefused) {
      output.Write(RefusalText(scan.refusal));
      output.Flush();
      return;
    }

    input.Consume(scan.skipped);
    // head_end counts from before the skipped bytes: with 2 skipped and head_end at 40, the head
    // has 38 bytes.
    const std::size_t head_size = scan.head_end - scan.skipped;
    // Room after the head for the body's framing, before the head is pinned in place.
    input.Reserve(kMaxFramingLine);
    if (!ParseRequestHead(input.Buffered().substr(0, head_size), &head)) {
      output.Write(RefusalText(head.refusal));
      output.Flush();
      return;
    }
    input.Consume(head_size);
    // Pin fixes what lies before the first unconsumed byte, so it has to follow Consume; the other
    // way round the head would be left unprotected and the request's views could dangle.
    input.Pin();
    after_post = head.method == "POST";

    const ResponseContext context = ContextFor(head);
    body.Begin(head.content_length, context.expects_continue);
    writer.Begin(context);
    Request request;
    request.method = head.method;
    request.target = head.target;
    request.version = head.version;
    request.major = head.major;
    request.minor = head.minor;
    request.path = head.url.path;
    request.raw_path = head.url.raw_path;
    request.raw_query = head.url.raw_query;
    request.fields = head.fields;
    request.host = head.host;
    request.peer_address = peer_address;
    request.content_length = head.content_length;
    request.body = &body;

    const std::string_view expect = head.Field("Expect");
    // An expectation the server cannot meet is answered without calling the handler. The body
    // stays unread, so the connection cannot carry another request.
    if (!expect.empty() && !base::HasToken(expect, "100-continue")) {
      writer.Headers().Set("Connection", "close");
      writer.WriteStatus(417);
      writer.Finish();
      return;
    }

    // The catch clauses skip writer.Finish, so a response the writer still holds back is not
    // completed; Flush sends only what had already reached the output.
    try {
      if (head.method == "OPTIONS" && head.target == "*") {
        AnswerServerOptions(writer, request);
      } else {
        handler(writer, request);
      }
    } catch (const HandlerAbort&) {
      output.Flush();
      return;
    } catch (const HandlerFailure& failure) {
      LogFailure(peer_address, failure.what(), failure.StackTrace());
      output.Flush();
      return;
    } catch (const std::exception& failure) {
      // This trace shows where the exception was caught, since such an exception carries none from
      // the point of the throw.
      LogFailure(peer_address, failure.what(),
                 base::CaptureStackTrace(kMaxStackTraceBytes, /*skip=*/0));
      output.Flush();
      return;
    }

    writer.Finish();
    socket.SetWriteDeadline(reactor::kNoDeadline);
    if (!writer.ShouldReuseConnection()) {
      if (writer.LingerOnClose()) LingeringClose(socket, output);
      return;
    }

    // Idle: the next request must begin within the idle time-out.
    input.Compact();
    // Compact has lifted the pin and may have moved the buffer, so views taken from the previous
    // head must not be used from here on.
    head.ReleaseLargeStorage();
    socket.SetReadDeadline(reactor::Clock::now() + kIdleTimeout);
    // Pipelined bytes may already satisfy this, and then there is no wait. Fewer than four bytes
    // do not extend the idle deadline.
    while (input.Buffered().size() < kIdleWakeBytes) {
      base::Result<std::size_t> got = input.ReadMore(kHeadLimit);
      if (!got.Ok() || *got == 0) return;
    }
    // The next head gets its full read time from here, not from the end of the last response.
    start = reactor::Clock::now();
  }
}

}  // namespace server
