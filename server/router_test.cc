// The route table behind a loopback server, with recording handlers: which handler each request
// reaches and with which path, and the table's own answers byte for byte.

#include "server/router.h"

#include <gtest/gtest.h>

#include <string>

#include "server/response_writer.h"
#include "server/testing/test_server.h"

namespace server {
namespace {

using std::chrono::milliseconds;
using testing::RawClient;
using testing::TestServer;
using testing::WithoutDate;

// Answers with its name and the decoded path it received.
Handler Recorder(std::string name) {
  // The name is captured by copy because the handler is called long after Recorder has returned.
  return [name](ResponseWriter& writer, const Request& request) {
    (void)writer.Write(name + " " + std::string(request.path));
  };
}

// Each test gets its own table and server, with one exact route and two subtree routes, all for
// GET. Since "/" is among them, every rooted path matches some route, and the table never answers
// 404 here.
class RouteTableTest : public ::testing::Test {
 protected:
  RouteTableTest()
      : server_([this](ResponseWriter& writer, const Request& request) {
          table_.Serve(writer, request);
        }) {
    // The routes go in after server_ is constructed but before a test can send its first request.
    EXPECT_TRUE(table_.Add("GET /assets/", Recorder("assets")).Ok());
    EXPECT_TRUE(table_.Add("GET /ping", Recorder("ping")).Ok());
    EXPECT_TRUE(table_.Add("GET /", Recorder("home")).Ok());
  }

  // One request on a fresh connection; the whole response.
  std::string Send(const std::string& method, const std::string& target,
                   const std::string& version = "HTTP/1.1", const std::string& host = "h") {
    RawClient client(server_.Port());
    client.Send(method + " " + target + " " + version + "\r\nHost: " + host + "\r\n\r\n");
    // A HEAD response ends after its header fields, so the client has to be told not to wait for a
    // body. The date changes from run to run and is replaced by a fixed mark so that whole
    // responses can be compared.
    return WithoutDate(client.ReadResponse(method == "HEAD"));
  }

  // Declared before server_ and so destroyed after it; the server's handler uses the table through
  // `this`.
  RouteTable table_;
  TestServer server_;
};

std::string Field(const std::string& response, const std::string& name) {
  // The leading line break ties the name to the start of a line, so it cannot match inside another
  // field's value.
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = response.find(key);
  if (at == std::string::npos) return "<none>";
  const std::size_t start = at + key.size();
  return response.substr(start, response.find("\r\n", start) - start);
}

TEST_F(RouteTableTest, ReachesTheMostSpecificRoute) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;  // handler name and decoded path
  };
  // "/ping/" reaches home because an exact route must end where the path ends, and a surplus slash
  // is not redirected away. "/assets/%2E%2E/x" stays with assets because cleaning sees the escaped
  // dots as an ordinary segment, although the handler then receives them decoded.
  const Case kCases[] = {
      {"GET", "/ping", "ping /ping"},
      {"GET", "/ping?x=1", "ping /ping"},
      {"HEAD", "/ping", ""},
      {"GET", "/p%69ng", "ping /ping"},
      {"GET", "/ping/", "home /ping/"},
      {"GET", "/pingx", "home /pingx"},
      {"GET", "/ping/x", "home /ping/x"},
      {"GET", "/assets/", "assets /assets/"},
      {"GET", "/assets/css/site.css", "assets /assets/css/site.css"},
      {"GET", "/%61ssets/x", "assets /assets/x"},
      {"GET", "/assetsx", "home /assetsx"},
      {"GET", "/assets%2Fx", "home /assets/x"},
      {"GET", "/assets/%2E%2E/x", "assets /assets/../x"},
      {"GET", "/", "home /"},
      {"GET", "/index.html", "home /index.html"},
      {"GET", "/no/such/page?q", "home /no/such/page"},
      {"GET", "/a%20b", "home /a b"},
      {"GET", "http://example.com/ping", "ping /ping"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const std::string response = Send(c.method, c.target);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_EQ(testing::BodyOf(response), c.body);
  }
}

// Serve never looks at the Host field, so a name, a port, an IPv6 literal or an empty value must
// all give the same route.
TEST_F(RouteTableTest, HostPlaysNoPart) {
  for (const char* host : {"h", "example.com", "example.com:8080", "[::1]:3000", ""}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(testing::BodyOf(Send("GET", "/ping", "HTTP/1.1", host)), "ping /ping");
  }
}

TEST_F(RouteTableTest, RedirectsToTheTrailingSlashAndTheCanonicalPath) {
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  };
  // The POST row is redirected although no route accepts POST, because the canonical redirect
  // comes before the refusal. The last row has lower-case digits because its query is escaped by
  // WritePermanentRedirect, whereas AppendEscapedPath writes upper-case ones for paths.
  const Case kCases[] = {
      {"GET", "/assets", "/assets/"},
      {"GET", "/assets?v=2", "/assets/?v=2"},
      {"HEAD", "/assets", "/assets/"},
      {"GET", "/%61ssets", "/assets/"},
      {"GET", "//assets", "/assets/"},
      {"GET", "/x/../assets", "/assets/"},
      {"GET", "//ping", "/ping"},
      {"GET", "/a/../ping", "/ping"},
      {"GET", "/./ping", "/ping"},
      {"GET", "/a/../ping?x=1", "/ping?x=1"},
      {"GET", "/assets//", "/assets/"},
      {"GET", "/ping/..", "/"},
      {"GET", "//a%20b", "/a%20b"},
      {"GET", "http://example.com", "/"},
      {"POST", "/a/../x", "/x"},
      {"GET", "/a/..?q=\xc3\xa9", "/?q=%c3%a9"},  // bytes of 0x80 and above escaped
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const std::string response = Send(c.method, c.target);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << response;
    EXPECT_EQ(Field(response, "Location"), c.location);
  }
}

TEST_F(RouteTableTest, RedirectResponsesByteForByte) {
  // The length of 43 is 9 for the opening of the link, 8 for "/assets/", 2 for the quote and
  // bracket, 17 for the text, 4 for the closing tag, and 3 for the full stop and two line feeds.
  EXPECT_EQ(Send("GET", "/assets"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: /assets/\r\nDate: <date>\r\nContent-Length: 43\r\n\r\n"
            "<a href=\"/assets/\">Moved Permanently</a>.\n\n");
  // HEAD gets the content type of the GET answer, but nothing is written as a body and no length
  // is expected.
  EXPECT_EQ(Send("HEAD", "/assets"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: /assets/\r\nDate: <date>\r\n\r\n");
  // Other methods get neither the HTML type nor a body, only the Location.
  EXPECT_EQ(Send("POST", "/a/../x"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
  // The link text is HTML-escaped; Location is not.
  EXPECT_EQ(testing::BodyOf(Send("GET", "/a/../b?x=<'&'>")),
            "<a href=\"/b?x=&lt;&#39;&amp;&#39;&gt;\">Moved Permanently</a>.\n\n");
}

TEST_F(RouteTableTest, RefusesOtherMethodsWithAllow) {
  struct Case {
    const char* method;
    const char* target;
  };
  // "get" is refused because methods are compared byte for byte. "POST /assets" gets no slash
  // redirect, since the subtree route does not accept POST.
  const Case kCases[] = {
      {"POST", "/"},       {"PUT", "/x"},          {"DELETE", "/ping"},
      {"OPTIONS", "/x"},   {"PATCH", "/assets/a"}, {"get", "/ping"},
      {"POST", "/assets"}, {"CONNECT", "/x"},      {"CONNECT", "example.com:443"},
  };
  // One text serves all rows: whatever routes match, they are GET routes, each adding GET and
  // HEAD, and duplicates are removed. The length of 19 is the 18 characters of the message and the
  // line feed.
  const std::string refusal =
      "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: "
      "19\r\n\r\nMethod Not Allowed\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(Send(c.method, c.target), refusal);
  }
}

TEST_F(RouteTableTest, AnswersTheAsteriskTarget) {
  RawClient client(server_.Port());
  client.Send("GET * HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(WithoutDate(client.ReadResponse()),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: <date>\r\nContent-Length: "
            "0\r\n\r\n");
  // The response promised to close the connection, so the server has to end it without the client
  // closing first.
  EXPECT_TRUE(client.ClosedWithin(milliseconds(2000)));
  RawClient old(server_.Port());
  // For HTTP/1.0 the table sets no Connection field, which is why the expected text differs from
  // the one above.
  old.Send("GET * HTTP/1.0\r\n\r\n");
  EXPECT_EQ(WithoutDate(old.ReadAll()),
            "HTTP/1.0 400 Bad Request\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  // The opening of an HTTP/2 connection gets the same answer, and the connection ends.
  RawClient preface(server_.Port());
  // The target is "*" here too, and version 2.0 passes the test for at least 1.1, so the close
  // field is present.
  preface.Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_EQ(WithoutDate(preface.ReadAll()),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: <date>\r\nContent-Length: "
            "0\r\n\r\n");
}

// Uses a table of its own because the fixture's "/" route would take "/other". With "/ping" alone
// the path matches neither as it is nor with a slash added, so the list of allowed methods stays
// empty and the answer is 404.
TEST(RouteTableNotFoundTest, AnswersNotFoundWhenNoRouteMatches) {
  RouteTable table;
  ASSERT_TRUE(table.Add("GET /ping", Recorder("ping")).Ok());
  // The table is captured by reference and must outlive the server, which the order of the two
  // declarations ensures.
  TestServer server(
      [&table](ResponseWriter& writer, const Request& request) { table.Serve(writer, request); });
  EXPECT_EQ(WithoutDate(testing::Exchange(server.Port(), "GET /other HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 19\r\n\r\n"
            "404 page not found\n");
}

}  // namespace
}  // namespace server
