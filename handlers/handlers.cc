#include "handlers/handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "reactor/event_loop.h"
#include "templating/escaper.h"
#include "templating/executor.h"
#include "templating/parser.h"

namespace handlers {

namespace {

constexpr char kTemplatePath[] = "components/index.html";
constexpr char kTemplateName[] = "index.html";

// The whole file, as raw bytes. Failures name the step and the path. The bytes are read straight
// into the string, which starts with room for the size the file has now and one byte more, so
// that a file that stays as it is comes in one read and the read that finds its end.
base::Result<std::string> ReadWholeFile(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::ErrnoStatus(std::string("open ") + path, errno);
  struct stat info;
  std::size_t room = 4096;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) room = static_cast<std::size_t>(info.st_size) + 1;
  std::string text(room, '\0');
  std::size_t length = 0;
  while (true) {
    if (length == text.size()) text.resize(2 * text.size());
    const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return base::ErrnoStatus(std::string("read ") + path, error);
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(length);
  return text;
}

}  // namespace

void HandlePing(server::ResponseWriter& writer, const server::Request&) {
  const std::array<char, 4> pong = {'p', 'o', 'n', 'g'};
  (void)writer.Write(std::string_view(pong.data(), pong.size()));
}

void HandleHome(server::ResponseWriter& writer, const server::Request&) {
  base::Result<std::string> text = ReadWholeFile(kTemplatePath);
  if (!text.Ok()) throw server::HandlerFailure(text.Error().Message());
  templating::TemplateSet page;
  if (base::Status parsed = templating::ParseAndKeep(kTemplateName, std::move(*text), &page);
      !parsed.Ok()) {
    throw server::HandlerFailure(parsed.Message());
  }
  // A page that cannot be escaped safely is not shown at all; the error goes nowhere.
  if (!templating::Escape(&page, kTemplateName).Ok()) return;
  templating::ExecuteOptions options;
  options.functions = &templating::EscaperFunctions();
  options.yield = [] {
    if (reactor::EventLoop* loop = reactor::EventLoop::Current()) loop->Yield();
    return base::Status();
  };
  // What was written before an execution error stays written; the error itself goes nowhere.
  (void)templating::Execute(
      page, kTemplateName, templating::Value(),
      [&writer](std::string_view piece) { (void)writer.Write(piece); }, options);
}

}  // namespace handlers
