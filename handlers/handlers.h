// handlers/handlers.h
//
// The handlers of the site's routes.
//
// Thread safety: every handler is thread-safe; each call touches only its own request and
// response.

#ifndef HANDLERS_HANDLERS_H_
#define HANDLERS_HANDLERS_H_

#include "server/handler.h"
#include "server/response_writer.h"

namespace handlers {

// The liveness probe: the four bytes "pong" in one write, nothing else. The server's defaults
// give status 200, Content-Length 4 and the plain-text type. The result of the write is ignored:
// a peer that went away has nothing to learn.
void HandlePing(server::ResponseWriter& writer, const server::Request& request);

}  // namespace handlers

#endif  // HANDLERS_HANDLERS_H_
