#include "server/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/response_writer.h"
#include "server/testing/test_server.h"

namespace server {
namespace {

using testing::Exchange;
using testing::RawClient;
using testing::TestServer;

TEST(ServerTest, ServesIpv4AndIpv6PeersWithTheirAddressText) {
  TestServer server([](ResponseWriter& writer, const Request& request) {
    (void)writer.Write(request.peer_address);
  });
  RawClient v4(server.Port());
  v4.Send("GET / HTTP/1.0\r\n\r\n");
  const std::string v4_peer = testing::BodyOf(v4.ReadAll());
  EXPECT_TRUE(v4_peer.starts_with("127.0.0.1:")) << v4_peer;
  RawClient v6(server.Port(), /*ipv6=*/true);
  ASSERT_TRUE(v6.Connected());
  v6.Send("GET / HTTP/1.0\r\n\r\n");
  const std::string v6_peer = testing::BodyOf(v6.ReadAll());
  EXPECT_TRUE(v6_peer.starts_with("[::1]:")) << v6_peer;
}

TEST(ServerTest, ListenFailureNamesTheStep) {
  Server first([](ResponseWriter&, const Request&) {});
  ASSERT_TRUE(first.Listen(":0").Ok());
  const std::string address = ":" + std::to_string(first.Port());
  Server second([](ResponseWriter&, const Request&) {});
  const base::Status status = second.Listen(address);
  EXPECT_EQ(status.Message(), "listen tcp " + address + ": bind: address already in use");
}

TEST(ServerTest, PeerAddressText) {
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = htons(8080);
  ::inet_pton(AF_INET6, "::ffff:192.0.2.7", &mapped.sin6_addr);
  EXPECT_EQ(PeerAddressText(&mapped), "192.0.2.7:8080");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(1);
  ::inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  EXPECT_EQ(PeerAddressText(&v6), "[2001:db8::1]:1");
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(65535);
  ::inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  EXPECT_EQ(PeerAddressText(&v4), "10.1.2.3:65535");
}

// Lowers the soft limit on open files to just above the highest descriptor open now and takes
// every free descriptor below it, so that the next descriptor anyone asks for is refused. Release
// (or the destructor, whichever way the test ends) gives both back.
class DescriptorShortage {
 public:
  DescriptorShortage() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_max, HighestOpenDescriptor() + 1);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  ~DescriptorShortage() { Release(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  bool Lowered() const { return lowered_; }
  // The limit goes back up before the descriptors are freed, so that the connections waiting
  // to be accepted cannot take every freed descriptor under the low limit again.
  void Release() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
  }

 private:
  static rlim_t HighestOpenDescriptor() {
    rlim_t highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max<rlim_t>(highest, std::stoul(entry.path().filename().string()));
    }
    return highest;
  }

  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> fillers_;
};

TEST(ServerTest, RunningOutOfDescriptorsIsATemporaryAcceptError) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own (a pipe to probe memory when it checks
  // an object's type) and reports an error when it cannot, so a shortage fails it, not the server.
  GTEST_SKIP() << "needs a build without the sanitizers";
#endif
  testing::StderrCapture capture;
  TestServer server([](ResponseWriter& writer, const Request&) { (void)writer.Write("ok"); });
  // The peers' sockets exist before the shortage, so only the server's accepts run short.
  constexpr int kPeers = 8;
  std::vector<int> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(peers.back(), 0);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    DescriptorShortage shortage;
    ASSERT_TRUE(shortage.Lowered());
    for (int fd : peers) {
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      const char request[] = "GET / HTTP/1.0\r\n\r\n";
      ASSERT_EQ(::send(fd, request, sizeof request - 1, MSG_NOSIGNAL),
                static_cast<ssize_t>(sizeof request - 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Once descriptors are free again, every waiting connection is served.
  for (int fd : peers) {
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string response;
    char buffer[512];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, got);
    EXPECT_EQ(testing::BodyOf(response), "ok");
    ::close(fd);
  }
  const std::string log = capture.Text();
  EXPECT_NE(log.find("http: Accept error: accept tcp [::]:" + std::to_string(server.Port()) +
                     ": accept4: too many open files; retrying in 5ms\n"),
            std::string::npos)
      << log;
}

TEST(ServerTest, ManyConnectionsAtOnce) {
  TestServer server([](ResponseWriter& writer, const Request&) { (void)writer.Write("ok"); });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    clients.back()->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  for (auto& client : clients) EXPECT_EQ(testing::BodyOf(client->ReadResponse()), "ok");
}

}  // namespace
}  // namespace server
