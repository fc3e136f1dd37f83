/*
 * Writes the server's standard answers straight to the caller's response. Both body-writing paths
 * keep one order: header fields first, then the status, then the body in a single write. The
 * redirect encodes its target twice, percent-escaped for the Location field and HTML-escaped for
 * the link.
 */
#include "server/responses.h"

#include <string>

namespace server {

void AppendHtmlEscaped(std::string_view text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&#34;";
        break;
      case '\'':
        *out += "&#39;";
        break;
      default:
        *out += c;
    }
  }
}

void WritePlainTextError(ResponseWriter& writer, std::string_view message, int code) {
  Header& header = writer.Headers();
  // A length set earlier for some other body would not match the message written below.
  header.Del("Content-Length");
  header.Set("Content-Type", "text/plain; charset=utf-8");
  header.Set("X-Content-Type-Options", "nosniff");
  writer.WriteStatus(code);
  std::string body(message);
  body += '\n';
  (void)writer.Write(body);
}

void WriteNotFound(ResponseWriter& writer) {
  WritePlainTextError(writer, "404 page not found", 404);
}

void WritePermanentRedirect(ResponseWriter& writer, const Request& request,
                            std::string_view target) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string location;
  location.reserve(target.size());
  for (char c : target) {
    // Plain char may be signed, and then no byte would compare as 0x80 or more. For 0xc3 the
    // digits are 12 and 3, giving "%c3".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      location += '%';
      location += kHex[byte >> 4];
      location += kHex[byte & 15];
    } else {
      location += c;
    }
  }
  writer.Headers().Set("Location", location);
  const bool get = request.method == "GET";
  if (get || request.method == "HEAD") {
    writer.Headers().Set("Content-Type", "text/html; charset=utf-8");
  }
  writer.WriteStatus(301);
  if (!get) return;
  std::string body = "<a href=\"";
  AppendHtmlEscaped(target, &body);
  body += "\">Moved Permanently</a>.\n\n";
  (void)writer.Write(body);
}

}  // namespace server
