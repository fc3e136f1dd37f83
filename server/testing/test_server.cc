/*
 * Runs a real server inside the test process and talks to it over plain sockets. TestServer
 * listens in its constructor and serves on a second thread until it is destroyed. RawClient
 * collects received bytes in pending_; ReadResponse cuts one response off its front, while ReadAll
 * takes everything, so bytes of a later response wait for the next call. StderrCapture points
 * descriptor 2 at a temporary file, and the free functions at the end take response texts apart
 * for comparison.
 */
#include "server/testing/test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace server::testing {

TestServer::TestServer(Handler handler, std::size_t workers)
    : server_(std::move(handler), workers) {
  // Port 0 lets the system pick a free port. Listening here, not on the thread, means a failure is
  // known before the constructor returns.
  const base::Status listened = server_.Listen(":0");
  if (!listened.Ok()) {
    ADD_FAILURE() << listened.Message();
    return;
  }
  // The lambda holds `this`, so the object must stay in place while the thread runs.
  accept_thread_ = std::thread([this] { (void)server_.Serve(); });
}

TestServer::~TestServer() {
  // The join waits for Serve to return, so the shutdown has to come first.
  server_.Shutdown();
  // Not joinable when Listen failed and no thread was started; join would then throw.
  if (accept_thread_.joinable()) accept_thread_.join();
}

RawClient::RawClient(int port, bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int result;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // INADDR_LOOPBACK is in host byte order and needs converting; in6addr_loopback is already in
    // network order.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    ::close(fd_);
    // Connected() tests for this value, Send stops on it, and the destructor then has nothing to
    // close.
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::Send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void RawClient::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool RawClient::Fill(std::chrono::milliseconds timeout) {
  pollfd poll_fd{fd_, POLLIN, 0};
  // Waiting in poll first keeps the blocking recv from hanging on a silent server.
  if (::poll(&poll_fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string RawClient::ReadAll(std::chrono::milliseconds timeout) {
  // The time-out restarts with each piece received, so it limits silence, not the total time.
  while (Fill(timeout)) {
  }
  std::string all;
  all.swap(pending_);
  return all;
}

bool RawClient::ClosedWithin(std::chrono::milliseconds timeout) {
  // One fixed deadline for the whole loop, so a server that keeps sending cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd poll_fd{fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return true;  // end of stream, or reset
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string RawClient::ReadResponse(bool head) {
  const std::chrono::milliseconds timeout(8000);
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(timeout)) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
  }
  head_end += 4;
  const std::string head_text = pending_.substr(0, head_end);
  auto field = [&](std::string_view name) -> std::string {
    // The leading line break stops "Content-Length" from matching inside "X-Content-Length". Case
    // and the single space must match exactly.
    const std::string key = "\r\n" + std::string(name) + ": ";
    const std::size_t at = head_text.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return head_text.substr(start, head_text.find("\r\n", start) - start);
  };
  const int status = std::atoi(head_text.substr(9, 3).c_str());
  std::size_t total = head_end;
  if (head || (status >= 100 && status < 200) || status == 204 || status == 304) {
    // no body
  } else if (const std::string length = field("Content-Length"); !length.empty()) {
    // A 100-byte head with Content-Length 20 gives 120; later bytes belong to the next response.
    total += std::stoul(length);
    while (pending_.size() < total && Fill(timeout)) {
    }
  } else if (field("Transfer-Encoding") == "chunked") {
    std::size_t at = head_end;
    while (true) {
      std::size_t line_end;
      while ((line_end = pending_.find("\r\n", at)) == std::string::npos && Fill(timeout)) {
      }
      if (line_end == std::string::npos) break;
      // Chunk sizes are hexadecimal: "1a" means 26 data bytes, then a line break. The framing
      // stays in the returned text.
      const std::size_t size = std::stoul(pending_.substr(at, line_end - at), nullptr, 16);
      at = line_end + 2;
      if (size == 0) {
        while ((line_end = pending_.find("\r\n", at)) == std::string::npos && Fill(timeout)) {
        }
        at = line_end + 2;
        break;
      }
      while (pending_.size() < at + size + 2 && Fill(timeout)) {
      }
      at += size + 2;
    }
    total = at;
  } else {
    while (Fill(timeout)) {
    }
    total = pending_.size();
  }
  // The body may have been cut short by a close or a time-out; what did arrive is returned.
  total = std::min(total, pending_.size());
  std::string response = pending_.substr(0, total);
  pending_.erase(0, total);
  return response;
}

StderrCapture::StderrCapture() {
  // Flushed first, so text buffered earlier goes to the old destination, not into the capture.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  char path[] = "/tmp/stderr-XXXXXX";
  // mkstemp writes the final name into `path`, which therefore must be a writable array. Once
  // unlinked, the file lasts as long as a descriptor to it is open.
  file_ = ::mkstemp(path);
  ::unlink(path);
  ::dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string StderrCapture::Text() const {
  std::string text;
  char buffer[4096];
  ssize_t got;
  off_t offset = 0;
  // file_ and descriptor 2 share one file offset. pread leaves it alone, so later writes still
  // append and each call reads from the start.
  while ((got = ::pread(file_, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

std::string Exchange(int port, std::string_view request) {
  RawClient client(port);
  client.Send(request);
  return client.ReadAll();
}

std::string BodyOf(std::string_view response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(response.substr(end + 4));
}

std::string HeadOf(std::string_view response) {
  const std::size_t end = response.find("\r\n\r\n");
  return std::string(end == std::string_view::npos ? response : response.substr(0, end + 4));
}

std::string WithoutDate(std::string_view response) {
  std::string text(response);
  const std::size_t at = text.find("\r\nDate: ");
  if (at == std::string::npos) return text;
  // 8 is the length of the line break plus "Date: ".
  const std::size_t start = at + 8;
  const std::size_t end = text.find("\r\n", start);
  text.replace(start, end - start, "<date>");
  return text;
}

}  // namespace server::testing
