// static/file_service.h
//
// The asset service: a prefix stripper in front of a file service over a directory tree.
//
// The prefix stripper removes one leading prefix from the decoded and the raw path and hands a
// copy of the request on; a request whose raw path does not carry the prefix gets not-found. The
// file service maps the path onto the tree: files with their media type, Last-Modified,
// preconditions and byte ranges, a directory's index.html or its listing page, the redirects that
// keep paths canonical, and plain-text errors. Files go to the peer with sendfile; nothing is
// cached and every request opens the tree afresh, closing what it opened when it ends.
//
// Thread safety: thread-safe; each call touches only its own request, response and descriptors.

#ifndef STATIC_FILE_SERVICE_H_
#define STATIC_FILE_SERVICE_H_

#include <string>

#include "server/handler.h"

namespace assets {

// A handler that strips `prefix` ("/assets/") and passes the request on to `next`.
server::Handler StripPrefix(std::string prefix, server::Handler next);

// A handler serving the tree below the directory `root` ("assets/", relative to the working
// directory at every open).
server::Handler FileService(std::string root);

// The service the site publishes below "/assets/": the tree "assets/".
server::Handler AssetService();

}  // namespace assets

#endif  // STATIC_FILE_SERVICE_H_
