/*
 * Runs the server executable in a scratch directory and exchanges raw bytes with it over TCP.
 * SiteProcess creates the directory, forks the binary into it and polls until the port accepts;
 * the child's output goes to files that can be read at any time, even after it has ended. A
 * positive pid_ means a child that has not yet been reaped, and signalling, waiting and cleanup
 * all depend on that. RawClient collects received bytes in pending_, from which whole responses
 * are cut. All servers share the one port kPort, so they have to run one after another.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#ifndef SITESERVER_BINARY
#error "SITESERVER_BINARY must name the siteserver executable"
#endif

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The pause between two looks at a process or a port: short next to the time budgets, long
// enough not to spin.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A connected TCP socket to `host`:`port`, or -1.
int ConnectTo(const char* host, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return -1;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A loopback connect is answered at once (accepted or refused), so blocking here is bounded.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A missing file reads as an empty string, so a caller cannot tell it from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement.
void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Turns a raw waitpid status into words for failure messages, such as "exit status 2" or "signal
// 9".
std::string DescribeStatus(int status) {
  std::ostringstream out;
  if (WIFEXITED(status)) {
    out << "exit status " << WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out << "signal " << WTERMSIG(status);
  } else {
    out << "wait status " << status;
  }
  return out.str();
}

}  // namespace

// Makes a real connection and closes it without sending, so a listening server sees a client that
// comes and goes.
bool PortAccepts(const char* host, int port) {
  const int fd = ConnectTo(host, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Probes both loopback addresses, since a listener may be bound to one family only. The probe
// comes before the deadline check, so even a zero timeout looks once. Nothing is reserved: the
// port is merely free at that moment.
bool WaitForPortFree(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (PortAccepts("127.0.0.1", kPort) || PortAccepts("::1", kPort)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

SiteProcess::SiteProcess() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "siteserver_e2e.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    // Leaves root_ empty, which Spawn, the output readers and the destructor each check before
    // using a path.
    return;
  }
  root_ = pattern;
  // A minimal site: the binary is started inside it as it would be in a deployment.
  const std::filesystem::path site = std::filesystem::path(root_) / "site";
  WriteFile(site / "components" / "index.html",
            "<!DOCTYPE html>\n<html><head><title>Placeholder</title></head>"
            "<body><p>Placeholder page.</p></body></html>\n");
  WriteFile(site / "assets" / "css" / "site.css", "body { margin: 0; }\n");
  WriteFile(site / "assets" / "img" / "dot.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>\n");
}

SiteProcess::~SiteProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the child before the directory is removed, so no process is still writing there and no
    // zombie remains.
    if (!WaitForExit(std::chrono::seconds(5))) ADD_FAILURE() << "the binary outlived SIGKILL";
  }
  if (!root_.empty()) {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

bool SiteProcess::Spawn() {
  if (root_.empty()) return false;
  // Everything the child needs is prepared before the fork, so the child only makes system
  // calls.
  const std::string site = root_ + "/site";
  // The output files lie beside the site directory, not inside it, so they are not part of the
  // site being served.
  const std::string out_path = root_ + "/stdout";
  const std::string err_path = root_ + "/stderr";
  const char* binary = SITESERVER_BINARY;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // A test process that crashes must not leave a server holding port 3000 for the next test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call. If it died earlier,
    // the child already has another parent, which this comparison detects.
    if (::getppid() != parent) ::_exit(126);
    // The binary must see the dispositions a shell would give it, not ones inherited from the
    // runner (a background job ignores SIGINT, for one).
    for (int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) ::signal(signal_number, SIG_DFL);
    // The signal mask survives exec, so a signal blocked in the runner would otherwise stay
    // blocked in the server.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Any failed step ends the child with 127, which WaitUntilListening reports as an early exit.
    // _exit skips the exit handlers and stdio buffers copied from the test process. Because the
    // directory changes before exec, a relative binary path would be resolved inside the site.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
        ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::chdir(site.c_str()) != 0) {
      ::_exit(127);
    }
    ::execl(binary, binary, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Only the parent gets here. True means the fork succeeded; a failed exec shows up later as an
  // exit.
  pid_ = pid;
  return true;
}

bool SiteProcess::WaitUntilListening(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    // Checked before the port, so a server that ends early is reported at once with its output and
    // not as a timeout. The call also reaps the child, so pid_ is cleared to keep later signals
    // from reaching a reused process number.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "the binary ended before listening (" << DescribeStatus(status)
                    << "); stdout:\n"
                    << Stdout() << "stderr:\n"
                    << Stderr();
      return false;
    }
    if (PortAccepts("127.0.0.1", kPort)) return true;
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "port " << kPort << " did not accept within " << timeout.count()
                    << " ms; stderr:\n"
                    << Stderr();
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool SiteProcess::Start() {
  // Must come before Spawn: with another listener on the port, WaitUntilListening would succeed
  // against the wrong server.
  if (!WaitForPortFree(std::chrono::seconds(5))) {
    ADD_FAILURE() << "something else is listening on port " << kPort;
    return false;
  }
  return Spawn() && WaitUntilListening();
}

void SiteProcess::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

// Returns the raw wait status, to be decoded with macros such as WIFEXITED. No value means there
// was no child, time ran out or waitpid failed. The status is delivered once; afterwards pid_ is
// -1 and further calls return nothing.
std::optional<int> SiteProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      pid_ = -1;
      return status;
    }
    if (reaped < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string SiteProcess::Stdout() const {
  return root_.empty() ? std::string() : ReadFile(root_ + "/stdout");
}

std::string SiteProcess::Stderr() const {
  return root_.empty() ? std::string() : ReadFile(root_ + "/stderr");
}

RawClient::RawClient(const char* host) : fd_(ConnectTo(host, kPort)) {}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error, where SIGPIPE would kill the test process. On an error the rest is
// dropped silently.
void RawClient::Send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Waits for one batch of bytes and appends it to pending_. False covers both a timeout and the end
// of the stream; only the latter sets closed_.
bool RawClient::Fill(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || closed_) return false;
  pollfd poll_fd{fd_, POLLIN, 0};
  // The remaining time may be negative once a deadline has passed, and poll would take that as
  // waiting forever, hence the clamp to zero.
  if (::poll(&poll_fd, 1, static_cast<int>(std::max<long>(0, timeout.count()))) <= 0) {
    return false;
  }
  char buffer[65536];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) {
    // A reset ends the stream as surely as an orderly close does.
    closed_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string RawClient::ReadResponse(bool head_only, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Head and body share one deadline, so each Fill gets only what is left of the time.
  auto remaining = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    // On a timeout or close the partial bytes are returned and pending_ is emptied, so a failed
    // comparison shows what did arrive.
    if (!Fill(remaining())) return std::exchange(pending_, {});
  }
  head_end += 4;
  std::size_t body_length = 0;
  if (!head_only) {
    // Field names are case-insensitive, so the search uses a lowercased copy; the returned
    // response keeps its original case.
    std::string head = pending_.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The leading line break ties the match to the start of a line, so a longer name that ends in
    // the same words does not match.
    const std::string_view kField = "\r\ncontent-length:";
    if (const std::size_t at = head.find(kField); at != std::string::npos) {
      // strtoul skips the space and stops at the line break, so " 4" followed by CRLF gives 4.
      // Without the field the body length stays 0.
      body_length = std::strtoul(head.c_str() + at + kField.size(), nullptr, 10);
    }
  }
  while (pending_.size() < head_end + body_length) {
    if (!Fill(remaining())) return std::exchange(pending_, {});
  }
  std::string response = pending_.substr(0, head_end + body_length);
  // Bytes beyond this response stay in pending_ for the next call, as when two answers arrive
  // together.
  pending_.erase(0, head_end + body_length);
  return response;
}

// The timeout applies to each wait, not to the whole call, so reading goes on until the peer
// closes or stays silent that long.
std::string RawClient::ReadAll(std::chrono::milliseconds timeout) {
  while (Fill(timeout)) {
  }
  return std::exchange(pending_, {});
}

// Replaces only a Date line of the exact expected form. A malformed one stays as it is and makes
// the caller's comparison fail, so the format is tested too.
std::string MaskDate(std::string_view response) {
  static const std::regex kImfFixdate(
      "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
  return std::regex_replace(std::string(response), kImfFixdate, "\r\nDate: <date>\r\n");
}

}  // namespace e2e
