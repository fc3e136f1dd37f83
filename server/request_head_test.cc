/*
 * Feeds literal request heads through the scanner and then the parser, and compares the verdict
 * and the parsed parts with tables. Input lives in exactly sized heap copies. Most tables are run
 * once for each place where the bytes can be cut into two reads, so state the scanner carries from
 * one call to the next is tested along with the parsing rules. The parsed head holds views into
 * the input copy, so the copy has to outlive the checks. The last two tests drive the scanner
 * alone, for heads that are refused or still incomplete before their empty line.
 */
#include "server/request_head.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace server {
namespace {

// Input in an exact-size heap buffer, so AddressSanitizer catches a read past its end.
class ExactBuffer {
 public:
  // A std::string would keep a terminator after the last byte, and a read one past the end would
  // go unnoticed there. This copy has no spare byte.
  explicit ExactBuffer(std::string_view bytes)
      : size_(bytes.size()), data_(std::make_unique<char[]>(bytes.size())) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  // The prefix starts at the same address for each size, and size must not exceed Size().
  // AddressSanitizer guards the end of the allocation, not the end of a shorter prefix.
  std::string_view View(std::size_t size) const { return std::string_view(data_.get(), size); }
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

// Merges the verdicts of both steps: a failure in ParseRequestHead is reported as kRefused, just
// like one from the scanner, so the tables need not say which step refused.
struct Outcome {
  HeadStatus status = HeadStatus::kNeedMore;
  Refusal refusal = Refusal::kNone;
};

// Scans `bytes` as the connection does, arriving first as the prefix of `split` bytes and then
// whole, and parses a complete head. `head` stays valid while `buffer` lives.
Outcome ScanAndParse(const ExactBuffer& buffer, std::size_t split, bool after_post,
                     ParsedHead* head) {
  RequestHeadScanner scanner;
  // The flag decides whether line ends before the request line are tolerated, so it has to be set
  // before the first Scan.
  scanner.Reset(after_post);
  HeadScan scan = scanner.Scan(buffer.View(split));
  // A refusal or a complete head from the prefix is final. Otherwise the same scanner sees the
  // whole input and must resume where it stopped.
  if (scan.status == HeadStatus::kNeedMore) scan = scanner.Scan(buffer.View(buffer.Size()));
  Outcome outcome{scan.status, scan.refusal};
  // On this path the parser has not run, so head keeps whatever it held before.
  if (scan.status != HeadStatus::kComplete) return outcome;
  const std::string_view all = buffer.View(buffer.Size());
  // head_end counts from the start of the buffer, so the skipped bytes are subtracted to get a
  // length. For CR LF followed by a 27-byte head, skipped is 2 and head_end 29, which gives
  // substr(2, 27). Bytes after the empty line are cut off too.
  if (!ParseRequestHead(all.substr(scan.skipped, scan.head_end - scan.skipped), head)) {
    outcome.status = HeadStatus::kRefused;
    outcome.refusal = head->refusal;
  }
  return outcome;
}

// Runs `check` on the outcome of `bytes` split at every byte; the outcome must never depend on
// the split.
template <typename Check>
void ForEverySplit(std::string_view bytes, bool after_post, Check check) {
  const ExactBuffer buffer(bytes);
  // Both ends are included: split 0 begins with an empty read and split size() delivers everything
  // at once, so 29 bytes make 30 runs.
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    SCOPED_TRACE(testing::Message() << "split at " << split);
    // A fresh head for each split, so that values left by the previous run cannot hide a part the
    // parser failed to set.
    ParsedHead head;
    const Outcome outcome = ScanAndParse(buffer, split, after_post, &head);
    check(outcome, head);
  }
}

// Joins the fields into one string, so a single comparison checks their number, order, name case
// and values. No fields gives an empty string.
std::string FieldsText(const ParsedHead& head) {
  std::string text;
  for (const HeaderField& field : head.fields) {
    text += std::string(field.name) + "=" + std::string(field.value) + ";";
  }
  return text;
}

TEST(RequestHeadTest, ParsesAcceptedHeads) {
  struct Case {
    std::string head;
    const char* method;
    const char* path;
    const char* raw_path;
    const char* query;
    const char* host;
    // Transfer-Encoding is gone as well, even under HTTP/1.0 where its value is ignored.
    const char* fields;  // name=value; in order, Host removed
    // 0 when no length is declared, -1 when the body is chunked.
    int64_t content_length;
  };
  // The folded X-A value arrives as "one", "two" and "three" with blanks around them; trimming
  // each part and joining with one space gives "one two three". Two equal Content-Length fields
  // collapse into one, and an empty Host field still counts as present.
  const Case kCases[] = {
      {"GET /ping HTTP/1.1\r\nHost: example.com\r\n\r\n", "GET", "/ping", "", "", "example.com", "",
       0},
      {"GET /a%20b?x=1&y HTTP/1.1\r\nhost: h\r\ncontent-type: text/html\r\nX-MULTI-word: v\r\n\r\n",
       "GET", "/a b", "", "x=1&y", "h", "Content-Type=text/html;X-Multi-Word=v;", 0},
      // Escaping the decoded path again does not give what was sent: the raw path is kept.
      {"GET /a%2fb HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/a/b", "/a%2fb", "", "h", "", 0},
      {"GET /%7e HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/~", "/%7e", "", "h", "", 0},
      {"GET /x? HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/x", "", "", "h", "", 0},
      {"GET /x?a?b HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/x", "", "a?b", "h", "", 0},
      // The host of an absolute-form target wins over the field.
      {"GET http://Example.com:8080/x?q HTTP/1.1\r\nHost: other\r\n\r\n", "GET", "/x", "", "q",
       "Example.com:8080", "", 0},
      {"GET http://example.com HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "", "", "", "example.com", "",
       0},
      {"GET /a HTTP/1.0\r\n\r\n", "GET", "/a", "", "", "", "", 0},
      {"GET /a HTTP/1.7\r\nHost: h\r\n\r\n", "GET", "/a", "", "", "h", "", 0},
      {"GET / HTTP/1.1\nHost: h\nX: y\n\n", "GET", "/", "", "", "h", "X=y;", 0},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET", "/", "", "", "", "", 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-A: one\r\n  two \r\n\tthree\r\n\r\n", "GET", "/", "", "",
       "h", "X-A=one two three;", 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nX:  \t v \t\r\n\r\n", "GET", "/", "", "", "h", "X=v;", 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\tb\x80\xff\r\n\r\n", "GET", "/", "", "", "h",
       "X=a\tb\x80\xff;", 0},
      {"POST /f HTTP/1.1\r\nHost: h\r\nContent-Length:  42 \r\n\r\n", "POST", "/f", "", "", "h",
       "Content-Length=42;", 42},
      {"POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", "POST",
       "/f", "", "", "h", "Content-Length=7;", 7},
      // Chunked framing makes a Content-Length meaningless: both fields go.
      {"POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\nContent-Length: x\r\n\r\n",
       "POST", "/f", "", "", "h", "", -1},
      // HTTP/1.0 ignores Transfer-Encoding.
      {"POST /f HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", "POST", "/f", "",
       "", "", "Content-Length=3;", 3},
      {"CONNECT example.com:443 HTTP/1.1\r\n\r\n", "CONNECT", "", "", "", "example.com:443", "", 0},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS", "*", "", "", "h", "", 0},
      {"get /x HTTP/1.1\r\nHost: h\r\n\r\n", "get", "/x", "", "", "h", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.head);
    ForEverySplit(c.head, false, [&](const Outcome& outcome, const ParsedHead& head) {
      // ASSERT leaves just this lambda: the checks below are skipped for a head that was not
      // parsed, and the loop goes on with the next split.
      ASSERT_EQ(outcome.status, HeadStatus::kComplete);
      EXPECT_EQ(head.method, c.method);
      EXPECT_EQ(head.url.path, c.path);
      EXPECT_EQ(head.url.raw_path, c.raw_path);
      EXPECT_EQ(head.url.raw_query, c.query);
      EXPECT_EQ(head.host, c.host);
      EXPECT_EQ(FieldsText(head), c.fields);
      EXPECT_EQ(head.content_length, c.content_length);
    });
  }
}

TEST(RequestHeadTest, RecognisesVersionsAndThePreface) {
  // Shared by both parses, so the last check also shows that the second parse clears
  // http2_preface.
  ParsedHead head;
  // The head ends at the first empty line; the bytes from "SM" on are not part of it.
  const ExactBuffer preface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  ASSERT_EQ(ScanAndParse(preface, 0, false, &head).status, HeadStatus::kComplete);
  EXPECT_TRUE(head.http2_preface);
  EXPECT_EQ(head.major, 2);
  EXPECT_EQ(head.target, "*");

  const ExactBuffer seven("GET / HTTP/1.7\r\nHost: h\r\n\r\n");
  ASSERT_EQ(ScanAndParse(seven, 0, false, &head).status, HeadStatus::kComplete);
  EXPECT_EQ(head.major, 1);
  EXPECT_EQ(head.minor, 7);
  EXPECT_TRUE(head.ProtoAtLeast(1, 1));
  EXPECT_FALSE(head.http2_preface);
}

TEST(RequestHeadTest, SkipsLineEndsAfterAPostOnly) {
  // Split 1 puts the CR and the LF in different reads, so the skipping has to work across two
  // scans.
  ForEverySplit("\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", true,
                [](const Outcome& outcome, const ParsedHead& head) {
                  ASSERT_EQ(outcome.status, HeadStatus::kComplete);
                  EXPECT_EQ(head.method, "GET");
                });
  // Without the tolerance the same leading CR LF is taken as an empty request line.
  ForEverySplit("\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", false,
                [](const Outcome& outcome, const ParsedHead&) {
                  EXPECT_EQ(outcome.status, HeadStatus::kRefused);
                  EXPECT_EQ(outcome.refusal, Refusal::kBadRequest);
                });
}

TEST(RequestHeadTest, RefusesInTheOrderOfTheChecks) {
  struct Case {
    std::string head;
    Refusal refusal;
  };
  // Where a head has several faults, the expected answer is that of the check that comes first:
  // duplicate Host, then coding, version, missing Host and invalid name. Unlike Content-Length,
  // two Host fields are refused even when equal. 9223372036854775808 is one more than int64_t can
  // hold. The z after an escape such as \x01 ends it, since a hex escape takes in every hex digit
  // that follows.
  const Case kCases[] = {
      {"GET /\r\n\r\n", Refusal::kBadRequest},                       // two parts
      {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},  // empty target
      {"\r\n\r\n", Refusal::kBadRequest},
      {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTPS/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.x\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET /a%2 HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET abc HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET :abc HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET /a\x01z HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET http://[::1/x HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET http://host:8x/ HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET http://ho%zzst/ HTTP/1.1\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\nHost: h\r\nX(: y\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\nHost: h\r\n: y\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x7fz\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rz\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\nX: a\r\n b\x02\r\nHost: h\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/1.1\r\n Host: h\r\n\r\n", Refusal::kBadRequest},  // first field folded
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", Refusal::kBadRequest},
      // Two Host fields are found before an unsupported coding.
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       Refusal::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
       Refusal::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       Refusal::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       Refusal::kUnsupportedTransferEncoding},
      // The coding is checked before the version.
      {"POST / HTTP/2.0\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
       Refusal::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", Refusal::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", Refusal::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\n", Refusal::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", Refusal::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       Refusal::kBadRequest},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n",
       Refusal::kBadRequest},
      {"POST / HTTP/2.0\r\nHost: h\r\nContent-Length: x\r\n\r\n", Refusal::kBadRequest},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", Refusal::kUnsupportedVersion},
      {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", Refusal::kUnsupportedVersion},
      {"GET / HTTP/2.0\r\n\r\n", Refusal::kUnsupportedVersion},  // version before Host
      {"PRI * HTTP/2.0\r\nX: y\r\n\r\n", Refusal::kMissingHost},
      {"GET / HTTP/1.1\r\n\r\n", Refusal::kMissingHost},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Refusal::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", Refusal::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: h\r\nX Y: z\r\n\r\n", Refusal::kInvalidHeaderName},
      // A space before the colon makes another name: the Host field is missing first.
      {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", Refusal::kMissingHost},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.head);
    ForEverySplit(c.head, false, [&](const Outcome& outcome, const ParsedHead&) {
      EXPECT_EQ(outcome.status, HeadStatus::kRefused);
      EXPECT_EQ(outcome.refusal, c.refusal);
    });
  }
}

TEST(RequestHeadTest, RefusesAMalformedLineBeforeTheHeadEnds) {
  // Neither input contains an empty line, and the second stops inside a later field, so the
  // refusal must come from the completed bad line alone.
  for (const char* partial : {"GARBAGE\r\n", "GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\nX: y"}) {
    SCOPED_TRACE(partial);
    RequestHeadScanner scanner;
    scanner.Reset(false);
    const ExactBuffer buffer(partial);
    const HeadScan scan = scanner.Scan(buffer.View(buffer.Size()));
    EXPECT_EQ(scan.status, HeadStatus::kRefused);
    EXPECT_EQ(scan.refusal, Refusal::kBadRequest);
  }
}

TEST(RequestHeadTest, WaitsForTheEndOfAHead) {
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  RequestHeadScanner scanner;
  scanner.Reset(false);
  // One scanner sees the head grow a byte at a time. The head has 27 bytes, so the last size
  // tried, 26, lacks just the final LF.
  for (std::size_t size = 0; size < head.size(); ++size) {
    // Each prefix is a new allocation and the previous one is freed, so the scanner may carry
    // offsets between calls but no pointers.
    const ExactBuffer buffer(head.substr(0, size));
    EXPECT_EQ(scanner.Scan(buffer.View(size)).status, HeadStatus::kNeedMore) << size;
  }
  const ExactBuffer whole(head + "next bytes");
  const HeadScan scan = scanner.Scan(whole.View(whole.Size()));
  ASSERT_EQ(scan.status, HeadStatus::kComplete);
  // 27, not the 37 bytes in the buffer: what follows the empty line is left for the next reader.
  EXPECT_EQ(scan.head_end, head.size());
}

}  // namespace
}  // namespace server
