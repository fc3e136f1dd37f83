// The home page on the wire: the real binary renders components/index.html of its scratch site
// on every request, and contains the failures of reading and parsing it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/harness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

// gtest builds a new fixture for each test, so every test starts its own server on an empty
// standard error log and can edit the template without disturbing the others.
class HomePageTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test talks to a server that
  // never came up.
  void SetUp() override { ASSERT_TRUE(site_.Start()); }

  std::filesystem::path TemplatePath() const {
    return std::filesystem::path(site_.SitePath()) / "components" / "index.html";
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and a
  // request sent after the return finds the whole text.
  void WriteTemplate(const std::string& text) const {
    std::ofstream(TemplatePath(), std::ios::binary | std::ios::trunc) << text;
  }
  // One request that asks to close, and everything until the server closes.
  static std::string Fetch(const std::string& method, const std::string& target) {
    RawClient client;
    // Asking for the close lets ReadAll end at the end of the stream instead of sitting out its
    // time-out.
    client.Send(method + " " + target +
                " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return MaskDate(client.ReadAll());
  }
  // The log comes from another process. Without the pause, a check that it is empty could pass
  // just before a late entry arrives.
  std::string SettledStderr() const {
    std::this_thread::sleep_for(milliseconds(200));
    return site_.Stderr();
  }

  SiteProcess site_;
};

// The body of a response, with chunked framing removed.
std::string BodyOf(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  // No head gives the same "" as an empty body, so a test that must tell the two apart also looks
  // at the raw response.
  if (end == std::string::npos) return "";
  std::string body = response.substr(end + 4);
  if (response.substr(0, end).find("Transfer-Encoding: chunked") == std::string::npos) return body;
  std::string joined;
  std::size_t at = 0;
  while (true) {
    const std::size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    joined += body.substr(line_end + 2, size);
    // Skips the size line, the data and the line end after it. In "5\r\nhello\r\n0\r\n\r\n" the
    // first line_end is 1, so the next size is read at 1 + 2 + 5 + 2 = 10, where the "0" stands.
    at = line_end + 2 + size + 2;
  }
  return joined;
}

TEST_F(HomePageTest, RendersTheTemplateForEveryOtherPath) {
  // Both kinds of comment vanish and .Title prints nothing, as there is no data. Escaping
  // lengthens the quoted text, which brings the body to the 48 bytes that Content-Length must
  // state.
  WriteTemplate("<!DOCTYPE html>\n<p>{{\"a<b & 'c'\"}}</p>{{/* gone */}}<!-- note -->{{.Title}}\n");
  const std::string page =
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 48\r\nContent-Type: text/html; "
      "charset=utf-8\r\nConnection: close\r\n\r\n"
      "<!DOCTYPE html>\n<p>a&lt;b &amp; &#39;c&#39;</p>\n";
  for (const char* target : {"/", "/about?x=1", "/ping/", "/no/such/page", "/index.html"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Fetch("GET", target), page);
  }
  // HEAD must repeat the head of GET, Content-Length 48 included, and send nothing after the empty
  // line.
  EXPECT_EQ(Fetch("HEAD", "/"), page.substr(0, page.find("\r\n\r\n") + 4));
  EXPECT_EQ(SettledStderr(), "");
}

TEST_F(HomePageTest, TheExampleSitesPageRenders) {
  std::ifstream example(std::string(SITESERVER_SOURCE_DIR) + "/site/components/index.html");
  WriteTemplate(std::string(std::istreambuf_iterator<char>(example), {}));
  const std::string response = Fetch("GET", "/");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response.substr(0, 200);
  EXPECT_NE(response.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  const std::string body = BodyOf(response);
  EXPECT_TRUE(body.starts_with("<!DOCTYPE html>")) << body.substr(0, 200);
  // A page cut short by an execution failure would still have status 200 and the right opening;
  // the minimum size catches an early cut. It also fails if the example could not be read.
  EXPECT_GT(body.size(), 2048u);
  EXPECT_EQ(SettledStderr(), "");
}

TEST_F(HomePageTest, AnEditTakesEffectOnTheNextRequest) {
  WriteTemplate("<p>first</p>");
  EXPECT_EQ(BodyOf(Fetch("GET", "/")), "<p>first</p>");
  WriteTemplate("<p>second</p>");
  EXPECT_EQ(BodyOf(Fetch("GET", "/")), "<p>second</p>");
  WriteTemplate("{{if .X}}never closed");
  // A parse failure sends no bytes at all, not even a status line. The next step shows that the
  // failure does not outlast its request.
  EXPECT_EQ(Fetch("GET", "/"), "");
  WriteTemplate("<p>restored</p>");
  EXPECT_EQ(BodyOf(Fetch("GET", "/")), "<p>restored</p>");
}

TEST_F(HomePageTest, FailuresToReadOrParseCloseTheConnectionAndAreLogged) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* error;
  };
  // The order matters: each case starts from what the one before left at the template path.
  const Case kCases[] = {
      {"missing", [&] { std::filesystem::remove(TemplatePath()); },
       "open components/index.html: no such file or directory"},
      {"a directory",
       [&] {
         std::filesystem::remove(TemplatePath());
         std::filesystem::create_directory(TemplatePath());
       },
       "read components/index.html: is a directory"},
      {"unclosed if",
       [&] {
         // The path is still a directory here and could not be opened for writing until it is
         // removed.
         std::filesystem::remove_all(TemplatePath());
         WriteTemplate("<p>\n{{if .X}}never closed");
       },
       "template: index.html:2: unexpected EOF"},
      {"unknown function", [&] { WriteTemplate("{{shout}}"); },
       "template: index.html:1: function \"shout\" not defined"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // The log keeps growing over the cases, so each one examines only what was added after this
    // point.
    const std::size_t logged_before = site_.Stderr().size();
    for (const char* method : {"GET", "HEAD"}) {
      RawClient client;
      client.Send(std::string(method) + " / HTTP/1.1\r\nHost: localhost\r\n\r\n");
      EXPECT_EQ(client.ReadAll(), "") << method;
      // The request did not ask for a close, so this tells a connection the server dropped from a
      // read that merely timed out.
      EXPECT_TRUE(client.Closed()) << method;
    }
    const std::string log = SettledStderr().substr(logged_before);
    // Two entries, one per request: date and time, the peer, the error, a stack trace.
    const std::string entry = "http: panic serving 127.0.0.1:";
    const std::size_t first = log.find(entry);
    // A prefix of the form "YYYY/MM/DD HH:MM:SS " takes 10 + 1 + 8 + 1 = 20 characters, with the
    // first slash at index 4.
    ASSERT_EQ(first, 20u) << log;
    EXPECT_EQ(log[4], '/');
    EXPECT_NE(log.find(": " + std::string(c.error) + "\n", first), std::string::npos) << log;
    EXPECT_NE(log.find(entry, first + 1), std::string::npos) << log;
    // The server goes on serving.
    EXPECT_TRUE(Fetch("GET", "/ping").starts_with("HTTP/1.1 200 OK"));
  }
}

TEST_F(HomePageTest, EscapingAndExecutionFailuresAreQuietButKeepWhatWasWritten) {
  struct Case {
    const char* text;
    std::string body;
  };
  // The third case has "<p>" ahead of the bad action yet expects an empty body, so it must fail
  // before anything is written. The fourth fails during execution and keeps its first paragraph.
  const Case kCases[] = {
      {"<script>var a = 1;", ""},               // ends inside a script element
      {"<p>open comment <!-- ", ""},            // ends inside an HTML comment
      {"<p>{{template \"missing\"}}</p>", ""},  // invokes a template that does not exist
      {"<p>before</p>{{index . 1}}<p>after</p>", "<p>before</p>"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    WriteTemplate(c.text);
    const std::string response = Fetch("GET", "/");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_EQ(BodyOf(response), c.body);
  }
  EXPECT_EQ(SettledStderr(), "");
}

}  // namespace
}  // namespace e2e
