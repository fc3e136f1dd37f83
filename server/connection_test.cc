// The connection loop as a peer sees it: the server's own answers, keep-alive and the time-outs,
// and the containment of a failing handler.

#include "server/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "server/response_writer.h"
#include "server/testing/test_server.h"

namespace server {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::Exchange;
using testing::RawClient;
using testing::StderrCapture;
using testing::TestServer;
using testing::WithoutDate;

// Leaves the request body unread, so any test that sends one also exercises what the server does
// with the remainder.
void Pong(ResponseWriter& writer, const Request&) { (void)writer.Write("pong"); }

// The missing Connection field is part of the expectation: an HTTP/1.1 response on a connection
// that stays open carries none.
const char kPong11[] =
    "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\nContent-Type: text/plain; "
    "charset=utf-8\r\n\r\npong";

// Spells out the refusal format independently of the server's code, with the status text once in
// the status line and once as the body.
std::string Answer(std::string_view status_and_message) {
  return "HTTP/1.1 " + std::string(status_and_message) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
         std::string(status_and_message);
}

// Whole answers are compared, so an added Date or Content-Length would fail the test.
TEST(ConnectionTest, AnswersRefusedRequestsExactlyAndCloses) {
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::string plain400 = Answer("400 Bad Request");
  // The first rows have a message or text of their own, the rest share the bare 400. "HTTP/2.0" is
  // a well-formed version that is not served and gives 505, while "HTTP/1" is malformed. Two Host
  // fields give the bare 400, not the message about a malformed Host.
  const Case kCases[] = {
      {"GET / HTTP/1.1\r\n\r\n", Answer("400 Bad Request: missing required Host header")},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Answer("400 Bad Request: malformed Host header")},
      {"GET / HTTP/1.1\r\nHost: h\r\nA B: c\r\n\r\n",
       Answer("400 Bad Request: invalid header name")},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n",
       Answer("505 HTTP Version Not Supported: unsupported protocol version")},
      {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\nUnsupported transfer encoding"},
      {"GET / HTTP/1\r\nHost: h\r\n\r\n", plain400},
      {"GET / HTTPS/1.1\r\nHost: h\r\n\r\n", plain400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", plain400},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", plain400},
      {"garbage\r\n\r\n", plain400},
  };
  // One server takes all the cases, so a refusal must leave it able to answer the next connection.
  TestServer server(Pong);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Exchange(server.Port(), c.request), c.answer);
  }
}

TEST(ConnectionTest, ServesVersionsAndTheServerAnsweredRequests) {
  struct Case {
    std::string request;
    std::string response;  // exact, with "<date>"
    // Whether the server ends the connection after this response; otherwise a second request must
    // succeed on it.
    bool closes;
  };
  // The two OPTIONS bodies lie on either side of kMaxOptionsBody (4096): 10 bytes are read and
  // dropped and the connection stays open, while 5000 bring "Connection: close". HTTP/1.7 is
  // answered as 1.1, and the HTTP/2 opening reaches the handler but gets one answer only.
  const Case kCases[] = {
      {"GET / HTTP/1.7\r\nHost: h\r\n\r\n", kPong11, false},
      {"GET / HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\nContent-Type: text/plain; "
       "charset=utf-8\r\n\r\npong",
       true},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n", false},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n", false},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n", true},
      {"OPTIONS /ping HTTP/1.1\r\nHost: h\r\n\r\n", kPong11, false},
      {"GET / HTTP/1.1\r\nHost: h\r\nExpect: something\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\nContent-Length: "
       "0\r\n\r\n",
       true},
      // The body behind "100-continue" is never asked for: answered, then the connection ends.
      {"POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\npong",
       true},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\npong",
       true},
  };
  TestServer server(Pong);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    RawClient client(server.Port());
    client.Send(c.request);
    EXPECT_EQ(WithoutDate(client.ReadResponse()), c.response);
    if (c.closes) {
      EXPECT_TRUE(client.ClosedWithin(milliseconds(6000)));
    } else {
      // Besides showing that the connection is open, this shows that the earlier body was fully
      // removed: leftover bytes would be taken for the start of this head.
      client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(WithoutDate(client.ReadResponse()), kPong11);
    }
  }
}

TEST(ConnectionTest, SendsContinueWhenTheHandlerReadsTheBody) {
  TestServer server([](ResponseWriter& writer, const Request& request) {
    char buffer[16];
    // This first Read is what sends the interim answer; without it the client below would wait in
    // vain.
    base::Result<std::size_t> got = request.body->Read(buffer, sizeof buffer);
    (void)writer.Write(got.Ok() ? std::string(buffer, *got) : "error");
  });
  RawClient client(server.Port());
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The body goes out only after this answer has arrived, so the test depends on the server
  // flushing it before it waits for data.
  EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("hello");
  EXPECT_EQ(testing::BodyOf(client.ReadResponse()), "hello");
}

// All three requests arrive in one send. Pong does not read "ab", so the server has to drop it,
// and the line end after it belongs to neither request and must be skipped before the third head.
TEST(ConnectionTest, PipelinedRequestsAndTheLineEndAfterAPost) {
  TestServer server(Pong);
  RawClient client(server.Port());
  client.Send(
      "GET / HTTP/1.1\r\nHost: h\r\n\r\nPOST / HTTP/1.1\r\nHost: h\r\n"
      "Content-Length: 2\r\n\r\nab\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WithoutDate(client.ReadResponse()), kPong11) << i;
}

TEST(ConnectionTest, HeadLimit) {
  TestServer server(Pong);
  // A head of exactly the limit is read; one byte more is refused.
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
  // The limit is 1,052,672 bytes and `start` has 28. Less 4 for the closing line ends, that leaves
  // 1,052,640 bytes of filler.
  const std::string at_limit = start + std::string(kHeadLimit - start.size() - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(at_limit.size(), kHeadLimit);
  // The request appended here must not count towards the first head's size. Its "Connection:
  // close" makes the server end the exchange.
  EXPECT_EQ(WithoutDate(Exchange(server.Port(), at_limit + "GET / HTTP/1.1\r\nHost: h\r\n"
                                                           "Connection: close\r\n\r\n"))
                .substr(0, 15),
            "HTTP/1.1 200 OK");

  // Subtracting 3 instead of 4 makes the head one byte longer than the limit.
  const std::string over = start + std::string(kHeadLimit - start.size() - 3, 'v') + "\r\n\r\n";
  RawClient client(server.Port());
  client.Send(over);
  // The rest of the head is never read; the lingering close lets the answer arrive whole all the
  // same, where a plain close would reset the connection.
  EXPECT_EQ(client.ReadAll(), Answer("431 Request Header Fields Too Large"));
}

// Covers a peer that sends nothing and one that stops inside the request line; both get a close
// without an answer.
TEST(ConnectionTest, SilentPeerIsDisconnectedAfterTheReadTimeout) {
  TestServer server(Pong);
  RawClient silent(server.Port());
  RawClient half(server.Port());
  half.Send("GET /pi");
  const auto start = steady_clock::now();
  EXPECT_EQ(silent.ReadAll(milliseconds(8000)), "");
  EXPECT_EQ(half.ReadAll(milliseconds(8000)), "");
  // Both connections time out side by side, so the two reads together take about five seconds; one
  // after the other they would take ten. The lower bound leaves slack because the clock starts
  // after the clients have connected.
  const auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(4500));
  EXPECT_LT(waited, milliseconds(7500));
}

// The two pauses add up to six seconds, more than one idle time, so the third request is served
// only if each request starts the wait afresh.
TEST(ConnectionTest, IdleConnectionWaitsFiveSecondsForTheNextRequest) {
  TestServer server(Pong);
  RawClient client(server.Port());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(WithoutDate(client.ReadResponse()), kPong11);
  std::this_thread::sleep_for(milliseconds(3000));
  // Within the idle time: served, and this request starts a new five seconds.
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(WithoutDate(client.ReadResponse()), kPong11);
  std::this_thread::sleep_for(milliseconds(3000));
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(WithoutDate(client.ReadResponse()), kPong11);
  // Measured from the last response, when the final idle period begins.
  const auto start = steady_clock::now();
  EXPECT_TRUE(client.ClosedWithin(milliseconds(8000)));
  EXPECT_GE(steady_clock::now() - start, milliseconds(4500));
}

TEST(ConnectionTest, ResponseToAPeerThatDoesNotReadIsCutOffAtTheWriteTimeout) {
  // Written by the handler while the test thread waits, hence atomic. It is declared before the
  // server so that it outlives it.
  std::atomic<bool> write_failed{false};
  TestServer server([&](ResponseWriter& writer, const Request&) {
    const std::string block(1 << 20, 'x');
    // 512 blocks of 1 MiB are meant to exceed what the socket buffers take in, so that a write
    // blocks until the deadline passes.
    for (int i = 0; i < 512; ++i) {
      if (!writer.Write(block).error.Ok()) {
        write_failed = true;
        return;
      }
    }
  });
  RawClient client(server.Port());
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  const auto start = steady_clock::now();
  // Six seconds without reading outlast the five-second write time-out, so the handler must have
  // seen the failure by then.
  std::this_thread::sleep_for(milliseconds(6000));
  EXPECT_TRUE(write_failed.load());
  // What was sent before the deadline arrives, then the end of the stream.
  EXPECT_TRUE(client.ClosedWithin(milliseconds(5000)));
  EXPECT_LT(steady_clock::now() - start, milliseconds(12000));
}

TEST(ConnectionTest, ContainsAFailingHandler) {
  // Set up before the server, so that the capture covers the server's whole life.
  StderrCapture capture;
  TestServer server([](ResponseWriter& writer, const Request& request) {
    if (request.path == "/fail") {
      (void)writer.Write("held back, never sent");
      // The throw skips the writer's Finish, so the text written just before stays behind and the
      // client reads an empty stream, not a partial response.
      throw HandlerFailure("open components/index.html: no such file or directory");
    }
    if (request.path == "/abort") throw HandlerAbort();
    (void)writer.Write("pong");
  });
  RawClient failing(server.Port());
  failing.Send("GET /fail HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(failing.ReadAll(), "");
  RawClient aborting(server.Port());
  aborting.Send("GET /abort HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(aborting.ReadAll(), "");
  // A new connection is still served after both failures. HTTP/1.0 without keep-alive closes after
  // the answer.
  EXPECT_EQ(WithoutDate(Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n")).substr(0, 15),
            "HTTP/1.0 200 OK");

  const std::string log = capture.Text();
  // "YYYY/MM/DD hh:mm:ss http: panic serving 127.0.0.1:PORT: TEXT\nTRACE"
  ASSERT_GT(log.size(), 20u);
  // The date, the time and the spaces after them take 20 characters, so the message starts at
  // index 20; its fixed part up to the port is 30 characters long.
  EXPECT_EQ(log[4], '/');
  EXPECT_EQ(log[10], ' ');
  EXPECT_EQ(log.substr(20, 30), "http: panic serving 127.0.0.1:");
  const std::string text = ": open components/index.html: no such file or directory\n";
  // The port differs from run to run, so the failure text is searched for, not expected at a fixed
  // position.
  const std::size_t at = log.find(text);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_GT(log.size(), at + text.size()) << "no stack trace";
  // The abort came after the failure, so an entry for it would appear beyond `at`.
  EXPECT_EQ(log.find("panic serving", at), std::string::npos) << "the abort was logged";
}

}  // namespace
}  // namespace server
