// The response writer as a peer sees it: handlers of the tests' own behind a loopback server,
// responses compared byte for byte (with the Date value masked).

#include "server/response_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "server/testing/test_server.h"

namespace server {
namespace {

using std::chrono::milliseconds;
using testing::RawClient;
using testing::TestServer;
using testing::WithoutDate;

// Writes `count` bytes of "a", in one write or one byte at a time.
Handler WriteBytes(std::size_t count, bool bytewise = false) {
  // Both parameters are captured by value because the returned handler runs after this function
  // has ended.
  return [count, bytewise](ResponseWriter& writer, const Request&) {
    // A count of 0 still makes one empty Write when not bytewise. The "nothing written" cases show
    // that this adds no Content-Type and leaves a computed length of 0 for GET.
    const std::string body(count, 'a');
    if (!bytewise) {
      (void)writer.Write(body);
      return;
    }
    // Single bytes fill the response buffer exactly before it overflows. Of 2049 writes, the first
    // 2048 leave as one chunk and the last byte as a second, where one write of 2049 bytes gives a
    // single chunk.
    for (char c : body) (void)writer.Write(std::string_view(&c, 1));
  };
}

// Builds one chunk as it appears on the wire: the size in hexadecimal, CRLF, the data, CRLF.
// Chunk(2049) starts with "801" and Chunk(2048) with "800". The closing "0" chunk is left to the
// caller.
std::string Chunk(std::size_t size) {
  // 32 bytes are enough: a 64-bit size takes at most 16 hex digits, followed by CRLF and the
  // terminating NUL.
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, 'a') + "\r\n";
}

// The field sniffed for a body of plain letters. It ends with its own CRLF, so it can be placed
// anywhere among the fields, and one more "\r\n" after the last field ends the head.
const char kPlain[] = "Content-Type: text/plain; charset=utf-8\r\n";

// The framing turns on whether the whole body is known when the header is decided. At 2048 bytes
// it still fits the buffer and gets a Content-Length; at 2049 the buffer overflows first, so the
// end must be marked by chunks or by the close.
TEST(ResponseWriterTest, FramesBodiesByLengthChunksOrClose) {
  struct Case {
    const char* name;
    Handler handler;
    std::string request;
    std::string response;  // exact, with "<date>"
    bool closes;           // the server ends the connection after the response
  };
  const std::string get11 = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string head11 = "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string get10 = "GET / HTTP/1.0\r\n\r\n";
  // HEAD follows the same decision as GET but sends no body: 2048 bytes are announced as a length,
  // while 2049 bytes give neither a length nor a Transfer-Encoding. An HTTP/1.0 peer that asked
  // for keep-alive gets it only when the length is known; with 2049 bytes the close has to end the
  // body, so the keep-alive field is left out.
  const Case kCases[] = {
      {"nothing written", WriteBytes(0), get11,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false},
      {"nothing written, HEAD", WriteBytes(0), head11, "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n",
       false},
      {"2048 bytes", WriteBytes(2048), get11,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2048\r\n" + std::string(kPlain) +
           "\r\n" + std::string(2048, 'a'),
       false},
      {"2048 bytes, HEAD", WriteBytes(2048), head11,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2048\r\n" + std::string(kPlain) + "\r\n",
       false},
      {"2049 bytes in one write: one chunk", WriteBytes(2049), get11,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\n" + std::string(kPlain) +
           "Transfer-Encoding: chunked\r\n\r\n" + Chunk(2049) + "0\r\n\r\n",
       false},
      {"2049 bytes one by one: the buffer, then the rest", WriteBytes(2049, true), get11,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\n" + std::string(kPlain) +
           "Transfer-Encoding: chunked\r\n\r\n" + Chunk(2048) + Chunk(1) + "0\r\n\r\n",
       false},
      {"2049 bytes, HEAD: no length, no body", WriteBytes(2049), head11,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\n" + std::string(kPlain) + "\r\n", false},
      {"2049 bytes to HTTP/1.0: ended by the close", WriteBytes(2049), get10,
       "HTTP/1.0 200 OK\r\nDate: <date>\r\n" + std::string(kPlain) + "\r\n" +
           std::string(2049, 'a'),
       true},
      {"HTTP/1.0 without keep-alive", WriteBytes(4), get10,
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n" + std::string(kPlain) +
           "\r\naaaa",
       true},
      {"HTTP/1.0 keep-alive", WriteBytes(4), "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n" + std::string(kPlain) +
           "Connection: keep-alive\r\n\r\naaaa",
       false},
      {"HTTP/1.0 keep-alive, unknown length", WriteBytes(2049),
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: <date>\r\n" + std::string(kPlain) + "\r\n" +
           std::string(2049, 'a'),
       true},
      {"HTTP/1.1 asking to close", WriteBytes(4),
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n" + std::string(kPlain) +
           "Connection: close\r\n\r\naaaa",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.handler);
    RawClient client(server.Port());
    client.Send(c.request);
    // A HEAD response may announce Content-Length: 2048 with no bytes behind it, so the client has
    // to be told that no body follows.
    const bool head = c.request.starts_with("HEAD");
    EXPECT_EQ(WithoutDate(client.ReadResponse(head)), c.response);
    if (c.closes) {
      EXPECT_TRUE(client.ClosedWithin(milliseconds(2000)));
    } else {
      // The second exchange on the same connection also checks the end of the first response: a
      // surplus or missing byte would shift what is read here.
      client.Send(c.request);
      EXPECT_EQ(WithoutDate(client.ReadResponse(head)), c.response);
    }
  }
}

// The expected texts also fix the order of the fields: the handler's own come first, sorted by
// name, followed by those the server adds, starting with Date.
TEST(ResponseWriterTest, DecidesHeaderFields) {
  struct Case {
    const char* name;
    Handler handler;
    std::string response;
    bool closes;
  };
  const Case kCases[] = {
      {"handler fields sorted, then the server's",
       [](ResponseWriter& writer, const Request&) {
         // The fields are set out of order and in mixed case. The response spells both "alpha" and
         // "Alpha" as "Alpha", and the two values keep the order in which they were added, 2
         // before 3.
         writer.Headers().Set("Zeta", "1");
         writer.Headers().Add("alpha", "2");
         writer.Headers().Add("Alpha", "3");
         // A type set by the handler wins over sniffing, although the body "<html>" looks like
         // HTML.
         writer.Headers().Set("Content-Type", "text/x");
         (void)writer.Write("<html>");
       },
       "HTTP/1.1 200 OK\r\nAlpha: 2\r\nAlpha: 3\r\nContent-Type: text/x\r\nZeta: 1\r\nDate: "
       "<date>\r\nContent-Length: 6\r\n\r\n<html>",
       false},
      {"sniffed HTML after white space",
       [](ResponseWriter& writer, const Request&) { (void)writer.Write(" \n<HTML>x"); },
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 9\r\nContent-Type: text/html; "
       "charset=utf-8\r\n\r\n \n<HTML>x",
       false},
      {"a NUL byte is binary",
       [](ResponseWriter& writer, const Request&) { (void)writer.Write(std::string("a\0b", 3)); },
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\nContent-Type: "
       "application/octet-stream\r\n\r\n" +
           std::string("a\0b", 3),
       false},
      {"no content type sniffed under an encoding",
       [](ResponseWriter& writer, const Request&) {
         // Under a content encoding the body bytes are the encoded form, so sniffing them would
         // describe the wrong thing. The length is still computed, as 3.
         writer.Headers().Set("Content-Encoding", "gzip");
         (void)writer.Write("abc");
       },
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nDate: <date>\r\nContent-Length: 3\r\n\r\nabc",
       false},
      {"204 drops the length and keeps the type",
       [](ResponseWriter& writer, const Request&) {
         // The fields must be in place before WriteStatus, which fixes the header set for the
         // response. Here the length is then dropped, because a 204 has no body.
         writer.Headers().Set("Content-Length", "5");
         writer.Headers().Set("Content-Type", "text/x");
         writer.WriteStatus(204);
         // The write is refused because the status allows no body. The connection stays usable,
         // since none of the five bytes reach the peer.
         EXPECT_FALSE(writer.Write("hello").error.Ok());
       },
       "HTTP/1.1 204 No Content\r\nContent-Type: text/x\r\nDate: <date>\r\n\r\n", false},
      {"304 drops the type and the length",
       [](ResponseWriter& writer, const Request&) {
         writer.Headers().Set("Content-Length", "5");
         writer.Headers().Set("Content-Type", "text/x");
         // The Etag survives while the length and the type set beside it are removed.
         writer.Headers().Set("Etag", "\"v1\"");
         writer.WriteStatus(304);
       },
       "HTTP/1.1 304 Not Modified\r\nEtag: \"v1\"\r\nDate: <date>\r\n\r\n", false},
      {"a declared length that is not met ends the connection",
       [](ResponseWriter& writer, const Request&) {
         // Four of ten bytes are sent. The peer would take the start of a next response as the
         // missing six, so only closing can end this one.
         writer.Headers().Set("Content-Length", "10");
         (void)writer.Write("abcd");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: <date>\r\nContent-Type: text/plain; "
       "charset=utf-8\r\n\r\nabcd",
       true},
      {"writing past the declared length fails",
       [](ResponseWriter& writer, const Request&) {
         // "ab" brings the count to 2 of 2 and is accepted; "c" would make it 3 and is refused
         // before it is sent, so the body stays "ab".
         writer.Headers().Set("Content-Length", "2");
         EXPECT_TRUE(writer.Write("ab").error.Ok());
         EXPECT_EQ(writer.Write("c").error.Message(),
                   "http: wrote more than the declared Content-Length");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nDate: <date>\r\nContent-Type: text/plain; "
       "charset=utf-8\r\n\r\nab",
       true},  // the bytes offered no longer match the length
      {"line breaks in values become spaces",
       [](ResponseWriter& writer, const Request&) {
         // CR and LF are replaced one for one, hence the two spaces in "a  Injected: b". Left as
         // they are, they would end the line and turn the rest of the value into a field of its
         // own.
         writer.Headers().Set("X-Note", "a\r\nInjected: b");
       },
       "HTTP/1.1 200 OK\r\nX-Note: a  Injected: b\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n",
       false},
      {"identity coding: no framing, ended by the close",
       [](ResponseWriter& writer, const Request&) {
         // The handler's Transfer-Encoding field itself is not sent. No length, chunking or
         // sniffed type is added either, and Connection: close tells the peer how the body ends.
         writer.Headers().Set("Transfer-Encoding", "identity");
         (void)writer.Write("abc");
       },
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nConnection: close\r\n\r\nabc", true},
      {"a handler's Connection: close is kept as it is",
       [](ResponseWriter& writer, const Request&) {
         // The field stays in its sorted place before Date and is not added a second time at the
         // end, where the server puts its own.
         writer.Headers().Set("Connection", "close");
         writer.WriteStatus(202);
       },
       "HTTP/1.1 202 Accepted\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n",
       true},
      {"a status without a reason phrase",
       [](ResponseWriter& writer, const Request&) { writer.WriteStatus(299); },
       "HTTP/1.1 299 status code 299\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.handler);
    RawClient client(server.Port());
    // Each case sends this same keep-alive request, so a close in the table comes from what the
    // handler did and not from the peer.
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    client.Send(request);
    EXPECT_EQ(WithoutDate(client.ReadResponse()), c.response);
    if (c.closes) {
      EXPECT_TRUE(client.ClosedWithin(milliseconds(2000)));
    } else {
      client.Send(request);
      EXPECT_EQ(WithoutDate(client.ReadResponse()), c.response);
    }
  }
}

TEST(ResponseWriterTest, KeepsADateTheHandlerSet) {
  TestServer server(
      [](ResponseWriter& writer, const Request&) { writer.Headers().Set("Date", "yesterday"); });
  // Compared without masking the date, so a second Date field or a replaced value would show. The
  // text "yesterday" passes through although it is no valid HTTP date.
  EXPECT_EQ(testing::Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 200 OK\r\nDate: yesterday\r\nContent-Length: 0\r\n\r\n");
}

// The handler here leaves the request body unread. Up to kMaxDrainedBody, 262,144 bytes, the
// writer reads the rest itself to reach the next request; beyond that it answers and closes.
TEST(ResponseWriterTest, DrainsASmallUnreadBodyAndRefusesALargeOne) {
  struct Case {
    const char* name;
    std::string request;  // head and as much body as the peer sends at once
    bool keeps_connection;
  };
  const std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string large_chunked = chunked;
  // "3e8" is 1000 in hexadecimal, so 300 chunks carry 300,000 bytes, more than the drain limit. No
  // length is declared, so the excess shows only while the chunks are being read.
  for (int i = 0; i < 300; ++i) large_chunked += "3e8\r\n" + std::string(1000, 'b') + "\r\n";
  large_chunked += "0\r\n\r\n";
  // The case with a declared 300,000 sends no body bytes at all: the length alone settles the
  // matter, and the response must not wait for them.
  const Case kCases[] = {
      {"a few hundred bytes",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'b'), true},
      {"chunked, with an extension and a trailer",
       chunked + "5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nTrailer-Field: v\r\n\r\n", true},
      {"declared larger than the drain",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n", false},
      {"chunked, larger than the drain", large_chunked, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer server(WriteBytes(4));
    RawClient client(server.Port());
    client.Send(c.request);
    const std::string response = WithoutDate(client.ReadResponse());
    if (c.keeps_connection) {
      EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n" +
                              std::string(kPlain) + "\r\naaaa");
      // Any body bytes left on the connection would be parsed as the start of this request, so a
      // correct second response shows that the first body was consumed to its end, including the
      // chunk extension and the trailer.
      client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(WithoutDate(client.ReadResponse()),
                "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n" + std::string(kPlain) +
                    "\r\naaaa");
    } else {
      // The limit is found before the header is written, so the response can still announce
      // Connection: close and arrive whole.
      EXPECT_EQ(response, "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n" +
                              std::string(kPlain) + "Connection: close\r\n\r\naaaa");
      // A body too large to drain calls for a lingering close, so the end is awaited for 3000 ms
      // instead of the 2000 ms used elsewhere.
      EXPECT_TRUE(client.ClosedWithin(milliseconds(3000)));
    }
  }
}

TEST(ResponseWriterTest, WritesFilesAndCutsTheConnectionWhenAFileEndsEarly) {
  // A slice that fits in the output buffer leaves with the head; a larger one goes by sendfile.
  // Each file path is tried whole and announced longer than the file, as a file that shrank.
  char small_path[] = "/tmp/write-file-XXXXXX";
  // mkstemp replaces the X's in place and so needs a writable array. Once the name is unlinked the
  // file lives on through its descriptor alone, and nothing is left to delete.
  const int small = ::mkstemp(small_path);
  ::unlink(small_path);
  ASSERT_EQ(::write(small, "0123456789", 10), 10);
  char large_path[] = "/tmp/write-file-XXXXXX";
  const int large = ::mkstemp(large_path);
  ::unlink(large_path);
  std::string large_bytes;
  // The repeating alphabet makes a wrong file offset visible unless it is off by a multiple of 26.
  for (int i = 0; i < 20000; ++i) large_bytes += static_cast<char>('a' + i % 26);
  ASSERT_EQ(::write(large, large_bytes.data(), large_bytes.size()),
            static_cast<ssize_t>(large_bytes.size()));
  // The lambda copies the descriptor numbers, not the files, so both must stay open until the last
  // response has been read.
  TestServer server([=](ResponseWriter& writer, const Request& request) {
    const bool is_large = request.path.starts_with("/large");
    const int64_t size = is_large ? 20000 : 10;
    // For the small file "/whole" gives 6: "ab" and four bytes from offset 2, "2345". "/short"
    // gives 100, of which WriteFile is asked for 98 while the file has only 8 left.
    const int64_t length = request.path.ends_with("/short") ? size + 90 : size - 4;
    // The length has to be declared up front, because WriteFile sends the header before the total
    // could be known from the buffer. The two writes add up to it exactly: 2 and length - 2.
    writer.Headers().Set("Content-Length", std::to_string(length));
    (void)writer.Write("ab");
    (void)writer.WriteFile(is_large ? large : small, 2, length - 2);
  });
  RawClient client(server.Port());
  client.Send("GET /whole HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(testing::BodyOf(client.ReadResponse()), "ab2345");
  client.Send("HEAD /whole HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(WithoutDate(client.ReadResponse(/*head=*/true)),
            "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nDate: <date>\r\nContent-Type: text/plain; "
            "charset=utf-8\r\n\r\n");
  // Follows the HEAD request on the same connection, so file bytes sent for HEAD by mistake would
  // spoil this response.
  client.Send("GET /large/whole HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(testing::BodyOf(client.ReadResponse()), "ab" + large_bytes.substr(2, 19994));
  // Reads up to the end of the connection, since the 100 announced bytes do not arrive.
  client.Send("GET /short HTTP/1.1\r\nHost: h\r\n\r\n");
  // Eight of the hundred bytes exist: they are sent, then the connection ends.
  EXPECT_EQ(testing::BodyOf(client.ReadAll()), "ab23456789");
  // A new connection is needed, as the short file has ended the first one.
  RawClient large_client(server.Port());
  large_client.Send("GET /large/short HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(testing::BodyOf(large_client.ReadAll()), "ab" + large_bytes.substr(2));
  ::close(small);
  ::close(large);
}

TEST(ResponseWriterTest, HandlersReadTheBody) {
  TestServer server([](ResponseWriter& writer, const Request& request) {
    std::string body;
    // Smaller than the 16-byte chunk sent below, so one chunk has to be handed out over several
    // reads.
    char buffer[7];
    while (true) {
      base::Result<std::size_t> got = request.body->Read(buffer, sizeof buffer);
      // Zero marks the end of the body. An error also ends the loop, keeping what was read before
      // it.
      if (!got.Ok() || *got == 0) break;
      body.append(buffer, *got);
    }
    (void)writer.Write("[" + body + "]");
  });
  RawClient client(server.Port());
  // Chunk sizes are hexadecimal: "10" announces the 16 bytes "0123456789abcdef".
  client.Send(
      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n");
  EXPECT_EQ(testing::BodyOf(client.ReadResponse()), "[abc0123456789abcdef]");
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(testing::BodyOf(client.ReadResponse()), "[hello]");
  // Malformed framing fails the read, and the connection ends after the response.
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  // "zz" is no hexadecimal size, so the first read fails and the handler answers with an empty
  // body between its brackets.
  EXPECT_EQ(testing::BodyOf(client.ReadResponse()), "[]");
  // With broken framing the start of a next request cannot be found, so the connection cannot be
  // reused.
  EXPECT_TRUE(client.ClosedWithin(milliseconds(2000)));
}

}  // namespace
}  // namespace server
