// e2e/harness.h
//
// Test support for running the real siteserver binary: a scratch site directory with the binary
// started inside it, and a raw TCP client for port 3000. Every wait is bounded so a broken server
// fails a test instead of hanging the suite.
//
// Thread safety: each object is used by one test thread.

#ifndef E2E_HARNESS_H_
#define E2E_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace e2e {

// The port the binary always listens on.
inline constexpr int kPort = 3000;

// True when a TCP connection to `host` (a numeric IPv4 or IPv6 address) at `port` is accepted.
bool PortAccepts(const char* host, int port);

// Waits up to `timeout` for nothing to accept on port 3000 over IPv4 and IPv6. A leftover
// listener would otherwise answer in place of the binary under test.
bool WaitForPortFree(std::chrono::milliseconds timeout);

// One run of the binary in a scratch site directory. The directory holds the site (the
// working directory of the binary) and, beside it, the files that receive the binary's standard
// output and standard error. The destructor kills the process if it still runs and removes the
// directory.
class SiteProcess {
 public:
  SiteProcess();
  ~SiteProcess();
  SiteProcess(const SiteProcess&) = delete;
  SiteProcess& operator=(const SiteProcess&) = delete;

  // Starts the binary. False (with a test failure added) if the scratch directory or the fork
  // failed.
  bool Spawn();
  // Waits up to `timeout` for port 3000 to accept. False (with a test failure that quotes the
  // binary's standard error) if it never does or the binary exits first.
  bool WaitUntilListening(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Spawn() then WaitUntilListening().
  bool Start();

  void Signal(int signal_number);
  // Waits up to `timeout` for the process to end; its wait status, or nothing on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  // The site directory, the binary's working directory.
  std::string SitePath() const { return root_.empty() ? std::string() : root_ + "/site"; }

  // What the binary has written so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::string root_;  // the scratch directory; empty when mkdtemp failed
  pid_t pid_ = -1;    // -1 before Spawn() and after the process has been reaped
};

// A TCP connection to the loopback address on port 3000. Reads wait through poll with a time-out,
// so a silent server fails the test instead of hanging it.
class RawClient {
 public:
  // Connects to `host`, "127.0.0.1" or "::1".
  explicit RawClient(const char* host = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Send(std::string_view bytes);
  // Reads one response: the head up to the empty line, then as many body bytes as its
  // Content-Length says (none when `head_only`, the answer to a HEAD). Returns what arrived if
  // the connection closes or `timeout` passes first.
  std::string ReadResponse(bool head_only = false,
                           std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Reads until the server closes the connection or `timeout` passes without a byte.
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // True once a read has met the end of the stream.
  bool Closed() const { return closed_; }

 private:
  // Reads what arrives within `timeout` into pending_; false on end of stream or time-out.
  bool Fill(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};

// `response` with the value of its Date header replaced by "<date>" when, and only when, it is a
// well-formed IMF-fixdate; a malformed date stays in place so the comparison shows it.
std::string MaskDate(std::string_view response);

}  // namespace e2e

#endif  // E2E_HARNESS_H_
