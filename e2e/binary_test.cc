// End-to-end tests of the siteserver binary: each test starts the real executable in a scratch
// site directory and talks to it over TCP on port 3000, as a deployment would.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/harness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kStartupLines = "Starting server on :3000\nListening addr :3000\n";

constexpr std::string_view kPongHead =
    "HTTP/1.1 200 OK\r\n"
    "Date: <date>\r\n"
    "Content-Length: 4\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n";
const std::string kPong = std::string(kPongHead) + "pong";

constexpr std::string_view kGetPing = "GET /ping HTTP/1.1\r\nHost: localhost:3000\r\n\r\n";

// How long a late log line or stray byte gets to show up before the test concludes there is none.
constexpr milliseconds kSettle(150);

// A test with the binary already listening in its scratch site.
class RunningSiteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site_.Start()); }

  // Standard error once anything the last exchange might have logged has had time to arrive.
  std::string SettledStderr() {
    std::this_thread::sleep_for(kSettle);
    return site_.Stderr();
  }

  SiteProcess site_;
};

using StartupTest = RunningSiteTest;

TEST_F(StartupTest, WritesTheTwoLinesAndNothingOnStderrAfterServing) {
  {
    RawClient client;
    ASSERT_TRUE(client.Connected());
    client.Send(kGetPing);
    EXPECT_EQ(MaskDate(client.ReadResponse()), kPong);
  }
  EXPECT_EQ(site_.Stdout(), kStartupLines);
  EXPECT_EQ(SettledStderr(), "");
}

TEST(PortTakenTest, PanicsWithAStackTraceAndExitStatus2) {
  ASSERT_TRUE(WaitForPortFree(seconds(5))) << "something else is listening on port 3000";
  // A dual-stack listener on every address, as the binary's own would be; SO_REUSEADDR shows
  // that the binary's use of it does not let two listeners share the port.
  const int holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  const int off = 0, on = 1;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(kPort);
  address.sin6_addr = in6addr_any;
  const bool held = ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(holder, 16) == 0;

  SiteProcess site;
  std::optional<int> status;
  if (held && site.Spawn()) status = site.WaitForExit(seconds(5));
  ::close(holder);
  ASSERT_TRUE(held) << "could not occupy port 3000 for the test";

  ASSERT_TRUE(status.has_value()) << "the binary kept running with the port taken";
  ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  EXPECT_EQ(site.Stdout(), kStartupLines);
  const std::string error = site.Stderr();
  constexpr std::string_view kPanic = "panic: listen tcp :3000: bind: address already in use\n\n";
  ASSERT_EQ(error.substr(0, kPanic.size()), kPanic) << error;
  EXPECT_NE(error.find_first_not_of(" \t\n", kPanic.size()), std::string::npos)
      << "no stack trace after the panic line";
}

using AddressFamilyTest = RunningSiteTest;

TEST_F(AddressFamilyTest, Ipv4AndIpv6ClientsBothReachTheServer) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    RawClient client(host);
    ASSERT_TRUE(client.Connected());
    client.Send(kGetPing);
    EXPECT_EQ(MaskDate(client.ReadResponse()), kPong);
  }
}

using ProbeTest = RunningSiteTest;

TEST_F(ProbeTest, AnswersGetAndHeadAndIgnoresQueryAndBody) {
  struct Case {
    std::string_view request;
    bool head_only;
    std::string expected;
  };
  const Case cases[] = {
      {kGetPing, false, kPong},
      {"GET /ping?x=1 HTTP/1.1\r\nHost: localhost:3000\r\n\r\n", false, kPong},
      {"HEAD /ping HTTP/1.1\r\nHost: localhost:3000\r\n\r\n", true, std::string(kPongHead)},
      {"GET /ping HTTP/1.1\r\nHost: localhost:3000\r\nContent-Length: 5\r\n\r\nhello", false,
       kPong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client;
    ASSERT_TRUE(client.Connected());
    client.Send(c.request);
    EXPECT_EQ(MaskDate(client.ReadResponse(c.head_only)), c.expected);
    // Nothing may follow: no body after HEAD, no second answer to a body read as a request.
    EXPECT_EQ(client.ReadAll(kSettle), "");
  }
  EXPECT_EQ(SettledStderr(), "");
}

TEST_F(ProbeTest, AnswersTwoRequestsOnOneKeepAliveConnection) {
  RawClient client;
  ASSERT_TRUE(client.Connected());
  client.Send(kGetPing);
  EXPECT_EQ(MaskDate(client.ReadResponse()), kPong);
  ASSERT_FALSE(client.Closed()) << "the connection closed after the first answer";
  client.Send("GET /ping?second HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
  EXPECT_EQ(MaskDate(client.ReadResponse()), kPong);
}

using RouteTableTest = RunningSiteTest;

TEST_F(RouteTableTest, RefusesOtherMethodsAndRedirectsToTheCanonicalPath) {
  struct Case {
    std::string_view request;
    std::string expected;
  };
  const Case cases[] = {
      {"POST /ping HTTP/1.1\r\nHost: localhost:3000\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: "
       "19\r\n\r\nMethod Not Allowed\n"},
      {"GET /a/../ping?x=1 HTTP/1.1\r\nHost: localhost:3000\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: "
       "/ping?x=1\r\nDate: <date>\r\nContent-Length: 44\r\n\r\n<a href=\"/ping?x=1\">Moved "
       "Permanently</a>.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client;
    ASSERT_TRUE(client.Connected());
    client.Send(c.request);
    EXPECT_EQ(MaskDate(client.ReadResponse()), c.expected);
  }
  EXPECT_EQ(SettledStderr(), "");
}

using InterruptTest = RunningSiteTest;

TEST_F(InterruptTest, SigintEndsTheProcessAtOnceByTheSignal) {
  // An idle keep-alive connection must not delay the end: there is no graceful drain.
  RawClient client;
  ASSERT_TRUE(client.Connected());
  client.Send(kGetPing);
  ASSERT_EQ(MaskDate(client.ReadResponse()), kPong);

  site_.Signal(SIGINT);
  const std::optional<int> status = site_.WaitForExit(seconds(2));
  ASSERT_TRUE(status.has_value()) << "still running 2 s after SIGINT";
  ASSERT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGINT);
  EXPECT_EQ(site_.Stderr(), "");
  // The kernel closed the process's sockets, so the client sees the end of the stream.
  EXPECT_EQ(client.ReadAll(seconds(2)), "");
  EXPECT_TRUE(client.Closed());
}

using MalformedRequestTest = RunningSiteTest;

TEST_F(MalformedRequestTest, MissingHostIsRefusedClosedAndNotLogged) {
  {
    RawClient client;
    ASSERT_TRUE(client.Connected());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadAll(seconds(3)),
              "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n"
              "\r\n"
              "400 Bad Request: missing required Host header");
    EXPECT_TRUE(client.Closed()) << "the connection stayed open after the refusal";
  }
  // The refusal ends one connection, not the server.
  RawClient next;
  ASSERT_TRUE(next.Connected());
  next.Send(kGetPing);
  EXPECT_EQ(MaskDate(next.ReadResponse()), kPong);
  EXPECT_EQ(SettledStderr(), "");
  EXPECT_EQ(site_.Stdout(), kStartupLines);
}

}  // namespace
}  // namespace e2e
