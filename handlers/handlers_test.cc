/*
 * Runs HandlePing by itself behind a test server, with no route table, and compares whole
 * responses with the date masked.
 */
#include "handlers/handlers.h"

#include <gtest/gtest.h>

#include "server/testing/test_server.h"

namespace handlers {
namespace {

using server::testing::RawClient;
using server::testing::TestServer;
using server::testing::WithoutDate;

TEST(HandlePingTest, AnswersPongWhateverTheRequest) {
  struct Case {
    std::string request;
    std::string response;
  };
  const std::string head =
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\n";
  const Case kCases[] = {
      {"GET /ping HTTP/1.1\r\nHost: h\r\n\r\n", head + "pong"},
      {"GET /ping?probe=1 HTTP/1.1\r\nHost: h\r\n\r\n", head + "pong"},
      {"HEAD /ping HTTP/1.1\r\nHost: h\r\n\r\n", head},
      {"GET /ping HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", head + "pong"},
  };
  TestServer server(HandlePing);
  // All the requests share this connection, so stray body bytes after the HEAD answer would spoil
  // the next comparison. ReadResponse must be told about HEAD because its Content-Length of 4
  // announces bytes that never come.
  RawClient client(server.Port());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request);
    client.Send(c.request);
    EXPECT_EQ(WithoutDate(client.ReadResponse(c.request.starts_with("HEAD"))), c.response);
  }
}

}  // namespace
}  // namespace handlers
