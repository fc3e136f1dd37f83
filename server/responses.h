// server/responses.h
//
// The shapes of the system's own answers, shared by the route table and the asset service: the
// plain-text error response, the not-found response built on it, and the permanent redirect.
//
// Thread safety: stateless; each call writes to the caller's own response.

#ifndef SERVER_RESPONSES_H_
#define SERVER_RESPONSES_H_

#include <string>
#include <string_view>

#include "server/request.h"
#include "server/response_writer.h"

namespace server {

// Appends `text` with "&", "<", ">", the double quote and the apostrophe written as "&amp;",
// "&lt;", "&gt;", "&#34;" and "&#39;"; every other byte as it is.
void AppendHtmlEscaped(std::string_view text, std::string* out);

// Status `code` with `message` and a line feed as the whole body, labelled as plain text that
// must not be sniffed. A Content-Length set before is removed; other fields stay.
void WritePlainTextError(ResponseWriter& writer, std::string_view message, int code);

// 404 with "404 page not found".
void WriteNotFound(ResponseWriter& writer);

// 301 to `target` (a path, with "?" and a query when the request had one). Location carries the
// target with bytes of 0x80 and above percent-escaped; GET and HEAD get the HTML content type,
// and GET a short HTML body with a link to the target.
void WritePermanentRedirect(ResponseWriter& writer, const Request& request,
                            std::string_view target);

}  // namespace server

#endif  // SERVER_RESPONSES_H_
