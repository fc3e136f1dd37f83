// Hostile peers: random and mutated requests, cut at random points, on many connections. The
// server must keep answering, and give back every descriptor.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "server/response_writer.h"
#include "server/testing/test_server.h"

namespace server {
namespace {

using std::chrono::milliseconds;
using testing::RawClient;
using testing::TestServer;

long OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

// A valid request with a few bytes changed, inserted or removed.
std::string Mutated(std::mt19937& random) {
  static const std::string kSeeds[] = {
      "GET /ping HTTP/1.1\r\nHost: h\r\n\r\n",
      "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
      "POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "GET http://x:80/a%20b?q HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
  };
  std::string text = kSeeds[random() % std::size(kSeeds)];
  const int edits = static_cast<int>(random() % 6);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = random() % text.size();
    switch (random() % 3) {
      case 0:
        text[at] = static_cast<char>(random());
        break;
      case 1:
        text.insert(at, 1, static_cast<char>(random()));
        break;
      default:
        text.erase(at, 1);
    }
  }
  // Sometimes several requests in a row, sometimes a huge field.
  if (random() % 8 == 0) text += text;
  if (random() % 16 == 0)
    text.insert(text.find('\n') + 1, "X: " + std::string(70000, 'v') + "\r\n");
  return text;
}

TEST(RobustnessTest, SurvivesHostilePeersAndLeaksNothing) {
  TestServer server([](ResponseWriter& writer, const Request& request) {
    char buffer[64];
    if (request.path == "/f") (void)request.body->Read(buffer, sizeof buffer);
    (void)writer.Write("ok");
  });
  std::this_thread::sleep_for(milliseconds(100));
  const long before = OpenDescriptors();
  std::mt19937 random(20261220);
  std::vector<std::thread> peers;
  for (int t = 0; t < 8; ++t) {
    peers.emplace_back([&server, seed = random()] {
      std::mt19937 local(seed);
      for (int i = 0; i < 60; ++i) {
        RawClient client(server.Port());
        std::string bytes = local() % 4 == 0 ? std::string(local() % 3000, '\0') : Mutated(local);
        if (local() % 4 == 0) {
          for (char& c : bytes) c = static_cast<char>(local());
        }
        // Sent in random pieces; sometimes cut short, sometimes half-closed.
        std::size_t sent = 0;
        const std::size_t limit = local() % 3 == 0 ? local() % (bytes.size() + 1) : bytes.size();
        while (sent < limit) {
          const std::size_t piece = std::min<std::size_t>(1 + local() % 97, limit - sent);
          client.Send(std::string_view(bytes).substr(sent, piece));
          sent += piece;
        }
        if (local() % 2 == 0) client.ShutdownWrite();
        if (local() % 3 != 0) client.ReadAll(milliseconds(300));
      }
    });
  }
  for (std::thread& peer : peers) peer.join();

  // Still serving, and every connection's descriptor given back once its peer is gone.
  EXPECT_EQ(testing::BodyOf(testing::Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n")), "ok");
  long now = 0;
  for (int i = 0; i < 60; ++i) {
    now = OpenDescriptors();
    if (now <= before) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_LE(now, before);
}

}  // namespace
}  // namespace server
