// The asset service behind the route table and a loopback server, over a scratch tree with a
// secret file beside it.

#include "static/file_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "server/response_writer.h"
#include "server/router.h"
#include "server/testing/test_server.h"

namespace assets {
namespace {

namespace fs = std::filesystem;
using server::testing::RawClient;
using server::testing::TestServer;
using server::testing::WithoutDate;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line runs.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory holding `secret` and the tree `assets/`, served below /assets/.
class FileServiceTest : public ::testing::Test {
 protected:
  FileServiceTest() {
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/file-service-XXXXXX";
    top_ = ::mkdtemp(pattern);
    const fs::path tree = top_ / "assets";
    // sub gets an index.html and plain does not, so one directory is answered by its index and the
    // other by a listing.
    fs::create_directories(tree / "sub");
    fs::create_directories(tree / "plain" / "inner");
    WriteFile(top_ / "secret", "outside");
    WriteFile(tree / "site.css", "body{}");
    WriteFile(tree / "STYLE.CSS", "p{}");
    WriteFile(tree / "noext", "<html><p>sniffed</p>");
    // The length is explicit because the literal starts with a NUL, which would otherwise end the
    // string at once.
    WriteFile(tree / "blob.unknownext", std::string("\x00\x01", 2));
    // Needed by two cases: a/b uses this regular file as a directory, and a%00b would reach it if
    // the name were cut at the NUL.
    WriteFile(tree / "a", "a regular file");
    WriteFile(tree / "x", "inside");
    WriteFile(tree / "sub" / "index.html", "<p>sub index</p>");
    WriteFile(tree / "plain" / "b file?.txt", "b");
    WriteFile(tree / "plain" / ".hidden", "h");
    WriteFile(tree / "plain" / "Zed", "z");
    WriteFile(tree / "epoch.txt", "old");
    utimbuf epoch{0, 0};
    ::utime((tree / "epoch.txt").c_str(), &epoch);
    // Link targets are relative to the directory holding the link, so ../secret leads out of
    // assets, and inner below means plain/inner.
    fs::create_symlink("../secret", tree / "escape");
    fs::create_directory_symlink("inner", tree / "plain" / "link");
    Serve(tree.string() + "/");
  }
  ~FileServiceTest() override { fs::remove_all(top_); }

  // Tests may call this again with another root; Get asks the current server_ for its port on each
  // call and so reaches the newest one.
  void Serve(const std::string& root) {
    routes_ = std::make_unique<server::RouteTable>();
    EXPECT_TRUE(routes_->Add("GET /assets/", StripPrefix("/assets/", FileService(root))).Ok());
    // The handler looks routes_ up through the fixture at each request, so the fixture's routes
    // must outlive the server.
    server_ = std::make_unique<TestServer>(
        [this](server::ResponseWriter& writer, const server::Request& request) {
          routes_->Serve(writer, request);
        });
  }

  // Opens a new connection per call. Each line in `fields` has to bring its own CR LF, because the
  // one appended after them is the blank line that ends the request head.
  std::string Get(const std::string& target, const std::string& method = "GET",
                  const std::string& fields = "") {
    RawClient client(server_->Port());
    client.Send(method + " " + target + " HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n");
    // A HEAD response may announce a length with no body behind it, so the reader is told the
    // method and does not wait for bytes that never come.
    return WithoutDate(client.ReadResponse(method == "HEAD"));
  }

  // Members are destroyed in reverse order, so the server goes before the routes its handler uses.
  fs::path top_;
  std::unique_ptr<server::RouteTable> routes_;
  std::unique_ptr<TestServer> server_;
};

// The CR LF in the key ties the name to the start of a line. The first match wins, so in a
// multipart response the Content-Type of the head is found before those of the parts.
std::string Field(const std::string& response, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = response.find(key);
  if (at == std::string::npos) return "<none>";
  const std::size_t start = at + key.size();
  return response.substr(start, response.find("\r\n", start) - start);
}

// "HTTP/1.1 " takes nine characters, so the code sits at positions 9 to 11, counted from zero. On
// a shorter response substr throws, which fails the test.
int Status(const std::string& response) { return std::atoi(response.substr(9, 3).c_str()); }

TEST_F(FileServiceTest, AnswersPathsOfTheTree) {
  struct Case {
    const char* target;
    int status;
    const char* location;      // "<none>" when absent
    const char* content_type;  // "<none>" when absent
    // A string with its own length rather than a C string, because the body of blob.unknownext
    // starts with a NUL.
    std::string body;
  };
  const char kCss[] = "text/css; charset=utf-8";
  const char kHtml[] = "text/html; charset=utf-8";
  const char kPlain[] = "text/plain; charset=utf-8";
  // In /assets/site.css/%2e/ the last element is a dot, which leaves no file name to redirect to,
  // hence 500. For /assets/a/b MapOpenError turns ENOTDIR into 404. /assets/%2e%2e/x is cleaned to
  // /x and so is answered from inside the tree, while %ff fails the UTF-8 check.
  const Case kCases[] = {
      {"/assets/site.css", 200, "<none>", kCss, "body{}"},
      {"/assets/STYLE.CSS", 200, "<none>", kCss, "p{}"},
      {"/assets/noext", 200, "<none>", kHtml, "<html><p>sniffed</p>"},
      {"/assets/blob.unknownext", 200, "<none>", "application/octet-stream",
       std::string("\x00\x01", 2)},
      {"/assets/sub", 301, "sub/", "<none>", ""},
      {"/assets/sub?v=2", 301, "sub/?v=2", "<none>", ""},
      {"/assets/sub/", 200, "<none>", kHtml, "<p>sub index</p>"},
      {"/assets/sub/index.html", 301, "./", "<none>", ""},
      {"/assets/sub/index.html?x=1", 301, "./?x=1", "<none>", ""},
      {"/assets/index.html", 301, "./", "<none>", ""},  // whether or not it exists
      {"/assets/site.css/", 301, "../site.css", "<none>", ""},
      {"/assets/site.css/%2e/", 500, "<none>", kPlain,
       "http: attempting to traverse a non-directory\n"},
      {"/assets/missing", 404, "<none>", kPlain, "404 page not found\n"},
      {"/assets/a/b", 404, "<none>", kPlain, "404 page not found\n"},
      {"/assets/%2e%2e/secret", 404, "<none>", kPlain, "404 page not found\n"},
      {"/assets/%2e%2e/x", 200, "<none>", kPlain, "inside"},
      {"/assets/sub/%2e%2e/%2e%2e/%2e%2e/x", 200, "<none>", kPlain, "inside"},
      {"/assets/escape", 200, "<none>", kPlain, "outside"},  // a link inside may lead out
      {"/assets/%ff", 500, "<none>", kPlain, "500 Internal Server Error\n"},
      {"/assets/a%00b", 500, "<none>", kPlain, "500 Internal Server Error\n"},
      {"/%61ssets/site.css", 404, "<none>", kPlain, "404 page not found\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    const std::string response = Get(c.target);
    EXPECT_EQ(Status(response), c.status) << response;
    EXPECT_EQ(Field(response, "Location"), c.location);
    EXPECT_EQ(Field(response, "Content-Type"), c.content_type);
    EXPECT_EQ(server::testing::BodyOf(response), c.body);
  }
}

TEST_F(FileServiceTest, FileResponsesByteForByte) {
  struct stat info;
  // The fixture does not fix this file's time, so the expected date is derived from the file
  // itself.
  ASSERT_EQ(::stat((top_ / "assets" / "site.css").c_str(), &info), 0);
  std::string modified;
  base::AppendHttpDate(&modified, info.st_mtim.tv_sec);
  const std::string head =
      "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 6\r\nContent-Type: text/css; "
      "charset=utf-8\r\nLast-Modified: " +
      modified + "\r\nDate: <date>\r\n\r\n";
  EXPECT_EQ(Get("/assets/site.css"), head + "body{}");
  // HEAD has to match GET up to the blank line, including the length of a body that is not sent.
  EXPECT_EQ(Get("/assets/site.css", "HEAD"), head);
  // The epoch counts as no modification time at all.
  EXPECT_EQ(Field(Get("/assets/epoch.txt"), "Last-Modified"), "<none>");
  // The redirect leaves ServeFile before any type, length or modification time is set, so Location
  // and Date stand alone.
  EXPECT_EQ(Get("/assets/sub", "HEAD"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: sub/\r\nDate: <date>\r\n\r\n");
}

TEST_F(FileServiceTest, ListsDirectoriesWithoutAnIndex) {
  const std::string response = Get("/assets/plain/");
  EXPECT_EQ(Status(response), 200);
  EXPECT_EQ(Field(response, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Field(response, "Accept-Ranges"), "<none>");
  EXPECT_NE(Field(response, "Last-Modified"), "<none>");
  // The expected order is by byte value: the dot is 0x2E, Z 0x5A and b 0x62, so capitals precede
  // small letters. Space and question mark are escaped in the link but not in its text. inner gets
  // a slash as a directory; link gets none, since links are not followed when entries are
  // classified.
  EXPECT_EQ(server::testing::BodyOf(response),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\".hidden\">.hidden</a>\n"
            "<a href=\"Zed\">Zed</a>\n"
            "<a href=\"b%20file%3F.txt\">b file?.txt</a>\n"
            "<a href=\"inner/\">inner/</a>\n"
            "<a href=\"link\">link</a>\n"
            "</pre>\n");
  // Not modified since its own Last-Modified: 304, and no Last-Modified on it.
  const std::string not_modified = Get(
      "/assets/plain/", "GET", "If-Modified-Since: " + Field(response, "Last-Modified") + "\r\n");
  // ServeFile compares the date before it sets Last-Modified for a listing, so this 304 lacks the
  // field, whereas a file's 304 carries it.
  EXPECT_EQ(not_modified, "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n");
}

TEST_F(FileServiceTest, TreeMissingOrAFile) {
  Serve((top_ / "missing").string() + "/");
  EXPECT_EQ(Status(Get("/assets/")), 404);
  EXPECT_EQ(Status(Get("/assets/x")), 404);
  // This redirect is decided from the path alone, before any open, so a missing tree does not
  // change it.
  EXPECT_EQ(Field(Get("/assets/x/index.html"), "Location"), "./");
  // The root loses its trailing slash, so the regular file is opened. The path / then asks for a
  // directory and has no base name to redirect to, hence 500. For x, opening secret/x fails with
  // ENOTDIR and MapOpenError makes it a 404.
  Serve((top_ / "secret").string() + "/");
  const std::string root = Get("/assets/");
  EXPECT_EQ(Status(root), 500);
  EXPECT_EQ(server::testing::BodyOf(root), "http: attempting to traverse a non-directory\n");
  EXPECT_EQ(Status(Get("/assets/x")), 404);
}

TEST_F(FileServiceTest, LeavesNoDescriptorOpen) {
  // The iterator's own descriptor is counted as well, but in both counts alike, so the comparison
  // still holds.
  const auto count_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  Get("/assets/site.css");  // warms the media type table up
  // The server closes its side of a connection asynchronously; give it a moment each time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = count_descriptors();
  // The targets leave ServeFile in different ways: a file, a listing, an index replacing its
  // directory, a failed open, a redirect and a path through a regular file.
  for (const char* target : {"/assets/site.css", "/assets/plain/", "/assets/sub/",
                             "/assets/missing", "/assets/sub", "/assets/a/b"}) {
    Get(target);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count_descriptors(), before);
}

}  // namespace
}  // namespace assets

namespace assets {
namespace {

// A 100-byte file of known bytes with a fixed modification time, an empty file and a file from
// the epoch.
class RangeRequestTest : public FileServiceTest {
 protected:
  static constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

  // The base constructor has already started the server, but the tree is opened anew for each
  // request, so files added here are served.
  RangeRequestTest() {
    // The bytes run from ! (33) to z (122) and start over at position 90. Positions 90 to 99
    // therefore repeat 0 to 9, and Content-Range is what tells those two slices apart.
    for (int i = 0; i < 100; ++i) bytes_ += static_cast<char>('!' + i % 90);
    const fs::path tree = top_ / "assets";
    WriteFile(tree / "data.txt", bytes_);
    WriteFile(tree / "empty.txt", "");
    utimbuf fixed{kModified, kModified};
    ::utime((tree / "data.txt").c_str(), &fixed);
  }

  std::string Slice(int first, int length) const { return bytes_.substr(first, length); }

  std::string bytes_;
};

TEST_F(RangeRequestTest, AppliesRangesAndPreconditions) {
  struct Case {
    std::string fields;  // request fields, each ending in CR LF
    int status;
    const char* content_range;   // "<none>" when absent
    const char* content_length;  // "<none>" when absent
    bool last_modified;
    std::string body;
  };
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  // One second before the file's time, the smallest step an HTTP date can express, so the cases
  // test both sides of the comparison.
  const std::string earlier = "Sun, 06 Nov 1994 08:49:36 GMT";
  const std::string kInvalid = "invalid range\n";
  const std::string kNoOverlap = "invalid range: failed to overlap\n";
  // 90-200 is cut to 90-99, ten bytes, and -10 means the last ten. 100- starts just past the last
  // byte, 99, hence 416. 0-,0- asks for 200 bytes of a 100-byte file and gets the whole file
  // instead. An If-None-Match that does not match still overrides If-Modified-Since, so that row
  // gives 200 despite the equal date.
  const Case kCases[] = {
      {"", 200, "<none>", "100", true, bytes_},
      {"Range: bytes=0-9\r\n", 206, "bytes 0-9/100", "10", true, Slice(0, 10)},
      {"Range: bytes=90-200\r\n", 206, "bytes 90-99/100", "10", true, Slice(90, 10)},
      {"Range: bytes=-10\r\n", 206, "bytes 90-99/100", "10", true, Slice(90, 10)},
      {"Range: bytes= 5 - 7 ,\r\n", 206, "bytes 5-7/100", "3", true, Slice(5, 3)},
      {"Range: bytes=100-\r\n", 416, "bytes */100", "33", false, kNoOverlap},
      {"Range: bytes=0-,0-\r\n", 200, "<none>", "100", true, bytes_},
      {"Range: bytes=5-1\r\n", 416, "<none>", "14", false, kInvalid},
      {"Range: items=0-1\r\n", 416, "<none>", "14", false, kInvalid},
      {"Range: bytes=\r\n", 200, "<none>", "100", true, bytes_},
      {"If-None-Match: *\r\n", 304, "<none>", "<none>", true, ""},
      {"If-None-Match: \"x\"\r\nIf-Modified-Since: " + date + "\r\n", 200, "<none>", "100", true,
       bytes_},
      {"If-Match: \"x\"\r\n", 412, "<none>", "0", true, ""},
      {"If-Match: *\r\n", 200, "<none>", "100", true, bytes_},
      {"If-Modified-Since: " + date + "\r\n", 304, "<none>", "<none>", true, ""},
      {"If-Modified-Since: " + earlier + "\r\n", 200, "<none>", "100", true, bytes_},
      {"If-Unmodified-Since: " + earlier + "\r\n", 412, "<none>", "0", true, ""},
      {"If-Range: " + date + "\r\nRange: bytes=0-9\r\n", 206, "bytes 0-9/100", "10", true,
       Slice(0, 10)},
      {"If-Range: " + earlier + "\r\nRange: bytes=0-9\r\n", 200, "<none>", "100", true, bytes_},
      {"If-Range: \"x\"\r\nRange: bytes=0-9\r\n", 200, "<none>", "100", true, bytes_},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fields);
    const std::string response = Get("/assets/data.txt", "GET", c.fields);
    EXPECT_EQ(Status(response), c.status) << response;
    EXPECT_EQ(Field(response, "Content-Range"), c.content_range);
    EXPECT_EQ(Field(response, "Content-Length"), c.content_length);
    // The 416 answers pass through ServeError, which removes the field; 304 and 412 keep it.
    EXPECT_EQ(Field(response, "Last-Modified") != "<none>", c.last_modified);
    EXPECT_EQ(server::testing::BodyOf(response), c.body);
  }
}

TEST_F(RangeRequestTest, MultipartBodyByteForByte) {
  // Asks for the first byte, the last byte and three bytes from 10. The parts have to come back in
  // the order requested, not in file order.
  const std::string response = Get("/assets/data.txt", "GET", "Range: bytes=0-0,-1,10-12\r\n");
  ASSERT_EQ(Status(response), 206) << response;
  const std::string type = Field(response, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string part_type = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  // The CR LF before each later delimiter belongs to the delimiter, not to the part's bytes. The
  // closing one ends in two more dashes.
  const std::string expected = "--" + boundary + "\r\nContent-Range: bytes 0-0/100\r\n" +
                               part_type + Slice(0, 1) + "\r\n--" + boundary +
                               "\r\nContent-Range: bytes 99-99/100\r\n" + part_type + Slice(99, 1) +
                               "\r\n--" + boundary + "\r\nContent-Range: bytes 10-12/100\r\n" +
                               part_type + Slice(10, 3) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(server::testing::BodyOf(response), expected);
  EXPECT_EQ(Field(response, "Content-Length"), std::to_string(expected.size()));
  // HEAD announces the same length; every response has a boundary of its own.
  const std::string head = Get("/assets/data.txt", "HEAD", "Range: bytes=0-0,-1,10-12\r\n");
  // The lengths agree although the boundaries differ, because both boundaries have the same number
  // of characters.
  EXPECT_EQ(Field(head, "Content-Length"), std::to_string(expected.size()));
  EXPECT_NE(Field(head, "Content-Type"), type);
}

TEST_F(RangeRequestTest, EmptyAndEpochFiles) {
  // Even 5-9, which starts past the end of an empty file, is expected to give 200 with no bytes
  // and not 416.
  for (const char* range : {"bytes=0-", "bytes=5-9", "bytes=-5"}) {
    SCOPED_TRACE(range);
    const std::string response =
        Get("/assets/empty.txt", "GET", "Range: " + std::string(range) + "\r\n");
    EXPECT_EQ(Status(response), 200);
    EXPECT_EQ(Field(response, "Content-Length"), "0");
  }
  // The epoch is no modification time: no Last-Modified, and the date fields have no effect.
  const std::string response = Get("/assets/epoch.txt", "GET",
                                   "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                   "If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n");
  // Were the epoch taken as a real time, the file would count as unmodified since 1994 and the
  // answer would be 304.
  EXPECT_EQ(Status(response), 200);
  EXPECT_EQ(Field(response, "Last-Modified"), "<none>");
}

}  // namespace
}  // namespace assets
