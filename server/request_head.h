// server/request_head.h
//
// Parses the request line and header block of one HTTP/1.x request out of bytes the connection
// has already read. Nothing here touches a socket, a clock or a limit: the connection owns the
// buffer, the read deadline and the head limit.
//
// Two steps. RequestHeadScanner looks at each complete line once as the bytes arrive, so a line
// that is malformed is refused as soon as it is complete and the work stays linear in the size of
// the head however it is split across reads. Once the scanner has found the empty line that ends
// the head, ParseRequestHead parses the whole head and makes the checks that need all of it.
//
// Thread safety: thread-compatible scanner; ParseRequestHead is stateless.

#ifndef SERVER_REQUEST_HEAD_H_
#define SERVER_REQUEST_HEAD_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// Why a request is refused. Each names one of the server's fixed answers.
enum class Refusal {
  kNone,
  kBadRequest,                   // plain 400
  kUnsupportedTransferEncoding,  // 501
  kUnsupportedVersion,           // 505 "unsupported protocol version"
  kMissingHost,                  // 400 "missing required Host header"
  kMalformedHost,                // 400 "malformed Host header"
  kInvalidHeaderName,            // 400 "invalid header name"
};

enum class HeadStatus {
  kComplete,  // a whole head is present
  kNeedMore,  // no full head yet: read more and call again
  kRefused,   // `refusal` says which answer the connection sends before it closes
};

struct HeadScan {
  HeadStatus status = HeadStatus::kNeedMore;
  Refusal refusal = Refusal::kNone;
  std::size_t skipped = 0;   // CR and LF bytes before the request line that were skipped
  std::size_t head_end = 0;  // for kComplete: offset just past the empty line
};

class RequestHeadScanner {
 public:
  // Starts a new request. With `skip_leading_line_ends`, CR and LF bytes among the first four
  // bytes are skipped before the request line (the tolerance for clients that end a POST body
  // with an extra line end).
  void Reset(bool skip_leading_line_ends);

  // `bytes` are all bytes buffered for this request so far: each call sees the bytes of the
  // previous call and possibly more. Examines the lines completed since the last call.
  HeadScan Scan(std::string_view bytes);

 private:
  bool skip_leading_line_ends_ = false;
  bool started_ = false;
  std::size_t skipped_ = 0;
  std::size_t next_line_ = 0;  // offset of the first line not yet examined
  int lines_ = 0;              // complete lines examined, the request line included
};

// A header field as the head carries it. Views into the head or into ParsedHead's storage.
struct HeaderField {
  std::string_view name;   // canonical case: "Content-Length"; a name with a space as sent
  std::string_view value;  // surrounding blanks removed; folded lines joined by one space
};

// The parts of the request-target.
struct RequestTarget {
  std::string_view path;       // percent escapes decoded
  std::string_view raw_path;   // as sent, or empty when escaping `path` gives back what was sent
  std::string_view raw_query;  // the text after the first "?", undecoded
  std::string_view host;       // the host of an absolute-form target, decoded; else empty
  bool opaque = false;         // a scheme with a path that does not begin with "/"
};

struct ParsedHead {
  Refusal refusal = Refusal::kNone;
  std::string_view method;
  std::string_view target;   // the request-target as sent
  std::string_view version;  // "HTTP/1.1"
  int major = 0;
  int minor = 0;
  RequestTarget url;
  // The fields without Host (and without Transfer-Encoding, which is consumed here), in the order
  // sent.
  std::vector<HeaderField> fields;
  std::string_view host;  // the target's host, else the Host field, else empty
  bool has_host_field = false;
  bool chunked = false;        // the body uses the chunked transfer coding
  int64_t content_length = 0;  // declared body length; -1 when chunked
  // The opening of an HTTP/2 connection with prior knowledge: "PRI * HTTP/2.0" and no fields.
  bool http2_preface = false;

  // Storage that views above may point into: canonical names, decoded paths, folded values.
  // Kept across requests so its capacity is reused.
  std::string names;
  std::string decoded;
  std::deque<std::string> folded;

  bool ProtoAtLeast(int want_major, int want_minor) const {
    return major > want_major || (major == want_major && minor >= want_minor);
  }
  // The first value of the field `canonical_name`, or empty.
  std::string_view Field(std::string_view canonical_name) const;

  // Gives back storage that grew large for one big head, so that an idle connection stays small.
  // Invalidates the views.
  void ReleaseLargeStorage();
};

// Parses `head` (exactly the bytes from the request line to the empty line inclusive, with any
// skipped line ends left out) into `out`. Returns true when the request passes every check; false
// with `out->refusal` set otherwise. Views in `out` point into `head` and into `out`'s storage.
bool ParseRequestHead(std::string_view head, ParsedHead* out);

// Parses a request-target in origin or absolute form ("*" too). `connect` selects the authority
// form of a CONNECT request. `storage` receives the decoded path when it holds escapes; the views
// in `out` point into `target` and `storage`. Returns false for a target that cannot be parsed.
bool ParseRequestTarget(std::string_view target, bool connect, RequestTarget* out,
                        std::string* storage);

}  // namespace server

#endif  // SERVER_REQUEST_HEAD_H_
