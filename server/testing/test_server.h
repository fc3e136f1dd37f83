// server/testing/test_server.h
//
// Test support: a server on an ephemeral loopback port with a handler of the test's own, and a
// raw TCP client that speaks bytes to it.
//
// Thread safety: each object is used by one test thread.

#ifndef SERVER_TESTING_TEST_SERVER_H_
#define SERVER_TESTING_TEST_SERVER_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "server/handler.h"
#include "server/server.h"

namespace server::testing {

// A server serving `handler` on 127.0.0.1 (and ::1) at an ephemeral port, on its own thread,
// until the object is destroyed.
class TestServer {
 public:
  explicit TestServer(Handler handler, std::size_t workers = 2);
  ~TestServer();
  int Port() const { return server_.Port(); }

 private:
  Server server_;
  std::thread accept_thread_;
};

// A blocking TCP connection to the loopback address, with a receive time-out so a test never
// hangs on a server that stays silent.
class RawClient {
 public:
  explicit RawClient(int port, bool ipv6 = false);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Send(std::string_view bytes);
  // Reads until the server closes the connection or `timeout` passes without a byte.
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::milliseconds(8000));
  // Reads one whole response (framed by Content-Length, chunked or the close; no body for
  // `head` requests and 1xx/204/304). Empty when the connection closes first.
  std::string ReadResponse(bool head = false);
  // True when the server has closed the connection (reads the end of stream within `timeout`),
  // ignoring what still arrives.
  bool ClosedWithin(std::chrono::milliseconds timeout);
  void ShutdownWrite();
  int Descriptor() const { return fd_; }

 private:
  bool Fill(std::chrono::milliseconds timeout);  // reads more into pending_; false on end/time-out
  int fd_ = -1;
  std::string pending_;
};

// Captures what the process writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written so far.
  std::string Text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

// One request, then everything until the server closes.
std::string Exchange(int port, std::string_view request);

// The body of a response text (after the empty line).
std::string BodyOf(std::string_view response);
// The head of a response text (up to and including the empty line).
std::string HeadOf(std::string_view response);
// `response` with the value of its Date field replaced by "<date>", for byte-exact comparisons.
std::string WithoutDate(std::string_view response);

}  // namespace server::testing

#endif  // SERVER_TESTING_TEST_SERVER_H_
