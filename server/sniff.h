// server/sniff.h
//
// Content sniffing: when a response body carries no declared media type, the server decides one
// from the body's first bytes. At most the first 512 bytes are examined, against a fixed, ordered
// list of signatures (markup tags, document and image magic numbers, audio, video, font and archive
// headers); a body that matches none is plain text if it holds no control bytes that text never
// contains, and opaque binary otherwise. The check allocates nothing.
//
// Thread safety: stateless; callable from any thread.

#ifndef SERVER_SNIFF_H_
#define SERVER_SNIFF_H_

#include <string_view>

namespace server {

// The media type of a body, decided from at most its first 512 bytes (more may be passed).
// Returns a view of a constant string.
std::string_view DetectContentType(std::string_view data);

}  // namespace server

#endif  // SERVER_SNIFF_H_
