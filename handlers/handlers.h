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

// The home page, rendered afresh on every request from the template file "components/index.html"
// (relative to the working directory) with no data. A file that cannot be opened, read or parsed
// is raised as a failure: the server logs it and closes the connection, and the client receives
// nothing. A page that fails to escape renders empty; one whose execution fails part-way keeps
// what it wrote. Long executions let the connection's event loop run other connections.
// Suspends the calling fiber.
void HandleHome(server::ResponseWriter& writer, const server::Request& request);

}  // namespace handlers

#endif  // HANDLERS_HANDLERS_H_
