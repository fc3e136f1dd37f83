#include "server/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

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
