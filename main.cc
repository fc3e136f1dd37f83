// The site server: no arguments, no configuration. It announces itself on standard output,
// builds the server and serves on port 3000 until a signal ends the process; a failure to start
// is reported on standard error with exit status 2.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/stack_trace.h"
#include "base/status.h"
#include "handlers/handlers.h"
#include "server/router.h"
#include "server/server.h"
#include "static/file_service.h"

namespace {

constexpr std::string_view kListenAddress = ":3000";

// Writes `text` to standard output in one write.
void WriteLine(const std::string& text) {
  [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Holds as many connections as the system allows: the soft limit of open files goes up to the
// hard limit.
void RaiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Builds the route table and the server for `address`, announces it and serves. Returns only
// when a route is refused, listening fails or the accept loop meets a permanent error.
base::Status ListenToRequests(std::string_view address) {
  server::RouteTable routes;
  server::Server server([&routes](server::ResponseWriter& writer, const server::Request& request) {
    routes.Serve(writer, request);
  });
  struct {
    const char* pattern;
    server::Handler handler;
  } const kRoutes[] = {
      {"GET /assets/", assets::AssetService()},
      {"GET /ping", handlers::HandlePing},
      {"GET /", handlers::HandleHome},
  };
  for (const auto& route : kRoutes) {
    if (base::Status added = routes.Add(route.pattern, route.handler); !added.Ok()) return added;
  }
  WriteLine("Listening addr " + std::string(address) + "\n");
  return server.ListenAndServe(address);
}

// The fatal report: the error with every line break followed by a tab, an empty line, and the
// stack of the failing call chain; then exit status 2.
[[noreturn]] void Fatal(const base::Status& error) {
  std::string report = "panic: ";
  for (char c : error.Message()) {
    report += c;
    if (c == '\n') report += '\t';
  }
  report += "\n\n";
  report += base::CaptureStackTrace(65536);
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, report.data(), report.size());
  std::_Exit(2);
}

}  // namespace

int main() {
  RaiseOpenFileLimit();
  WriteLine("Starting server on " + std::string(kListenAddress) + "\n");
  const base::Status status = ListenToRequests(kListenAddress);
  Fatal(status.Ok() ? base::Status::Error("server stopped") : status);
}
