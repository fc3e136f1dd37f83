/*
 * Checks the HTTP date parser and the precondition rules against tables of inputs and expected
 * results. The date tests pass their text through ParseExact; the others call the decision
 * functions directly, mostly with kModified as the file's time and dates equal to it or one second
 * to either side. Loops set a SCOPED_TRACE for each row and use EXPECT, which carries on after a
 * mismatch, so one run reports every wrong row and its input. No file or clock is read, so the
 * outcome depends on the tables alone.
 */
#include "static/conditional.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace assets {
namespace {

// Parses a heap copy of exactly `text.size()` bytes, so that AddressSanitizer catches a read past
// the end of the date.
std::optional<int64_t> ParseExact(std::string_view text) {
  // A string literal is followed by a NUL that a parser could read unnoticed; this block ends at
  // the last character. An empty text gives a block of length zero, which is still a valid
  // allocation.
  auto buffer = std::make_unique<char[]>(text.size());
  std::memcpy(buffer.get(), text.data(), text.size());
  return ParseHttpDate(std::string_view(buffer.get(), text.size()));
}

// 784111777 seconds after the epoch.
constexpr int64_t kModified = 784111777;
// The same instant as kModified, and the two must change together: 9075 days of 86400 seconds make
// 784080000, and 08:49:37 adds 31777.
constexpr const char* kModifiedDate = "Sun, 06 Nov 1994 08:49:37 GMT";
// Just before the file's time: If-Unmodified-Since fails because modified > date, and
// If-Modified-Since no longer gives a 304.
constexpr const char* kSecondEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
// Just after the file's time: If-Modified-Since still gives a 304, as modified <= date, but
// If-Range needs equality and drops the range.
constexpr const char* kSecondLater = "Sun, 06 Nov 1994 08:49:38 GMT";
// Parses to 0, which is a valid result and distinct from nullopt.
constexpr const char* kEpochDate = "Thu, 01 Jan 1970 00:00:00 GMT";

TEST(ParseHttpDateTest, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  // The edges matter most here. 31 Dec 1969 is day -1, so -86400 + 86399 gives -1, a valid time
  // before the epoch. Year 68 becomes 2068 while 69 becomes 1969. 2147483648 is one more than a
  // signed 32-bit integer can hold, and 253402300799 is the last second a four-digit year can
  // express.
  const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kModified},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kModified},
      {"Sun Nov  6 08:49:37 1994", kModified},
      {"Sun Nov 06 08:49:37 1994", kModified},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      // The weekday is not checked against the date.
      {"Fri, 06 Nov 1994 08:49:37 GMT", kModified},
      {"Monday, 06-Nov-94 08:49:37 GMT", kModified},
      // Leap days: every fourth year, and 2000 as a multiple of 400.
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Wed, 01 Mar 2023 00:00:00 GMT", 1677628800},
      // Two-digit years: 69-99 in the 1900s, 00-68 in the 2000s.
      {"Wednesday, 31-Dec-69 23:59:59 GMT", -1},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Sunday, 31-Dec-68 23:59:59 GMT", 3124223999},
      {"Fri Dec 31 23:59:59 9999", 253402300799},
      {"Sat, 19 Jan 2038 03:14:08 GMT", 2147483648},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // An empty optional is unequal to every number, so a date wrongly refused shows up as a
    // failure here, even in the row that expects 0.
    EXPECT_EQ(ParseExact(c.text), c.seconds);
  }
}

TEST(ParseHttpDateTest, RefusesAnythingElse) {
  // Refusals come from different steps. "Sun, 6 Nov" fails in Digits(2), which meets a space as
  // its second character. "24:00:00" and "29 Feb 1900" are read in full and then refused by
  // ToSeconds, since 1900 is a multiple of 100 but not of 400. The final row starts with a
  // complete date and fails only because text remains after it.
  const char* const kCases[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 +0000",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMTx",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 32 Oct 1994 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 2023 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, +6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",       // the obsolete form wants the full day name
      "Sunday, 06-Nov-1994 08:49:37 GMT",  // and a two-digit year
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 29-Feb-01 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 8:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  0 08:49:37 1994",
      "Sun, 06 Nov 1994 08:49:37 GMT, Mon, 07 Nov 1994 08:49:37 GMT",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseExact(text), std::nullopt);
  }
}

TEST(ParseHttpDateTest, RefusesEveryTruncation) {
  for (const std::string_view date :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
        "Sun Nov  6 08:49:37 1994"}) {
    // Stops one short of the full date, which would parse. The asctime form cut to 23 characters
    // ends in "199", where Digits(4) must notice that only three characters are left before it
    // reads them.
    for (std::size_t length = 0; length < date.size(); ++length) {
      SCOPED_TRACE(date.substr(0, length));
      EXPECT_EQ(ParseExact(date.substr(0, length)), std::nullopt);
    }
  }
}

TEST(EvaluatePreconditionsTest, Table) {
  struct Case {
    const char* name;
    // Designated initializers must follow the declaration order of ConditionalFields, so a new
    // field there has to be placed with these rows in mind.
    ConditionalFields fields;
    // The defaults from here on describe a plain answer for a file modified at kModified. A row
    // lists only what differs, but by position, so reordering these members would change what the
    // rows mean.
    Precondition outcome = Precondition::kProceed;
    // Expected true only when a Range is sent and If-Range does not rule it out. On a 304 or 412
    // it stays false, because the function returns before it looks at the range.
    bool honour_range = false;
    int64_t modified = kModified;
    // The epoch rows set this to false with a time of 0. With true, If-Unmodified-Since at -1
    // would fail, as 0 > -1, and If-Modified-Since at 0 would give a 304. If-Range does not
    // consult the flag, so its epoch date equals 0 and the range is kept.
    bool has_modified = true;
  };
  using enum Precondition;
  // Rows about precedence pair two fields that would lead to different outcomes alone. In
  // "garbage, *" with an equal If-Modified-Since, the malformed element ends the list before "*"
  // is reached, so nothing matches; yet the field is present, so the date is not consulted and the
  // request proceeds instead of giving a 304. An If-Match of blanks and commas is likewise present
  // but matches nothing, hence a 412.
  const Case kCases[] = {
      {"no conditions", {.method = "GET"}},
      {"If-None-Match * on GET", {.method = "GET", .if_none_match = "*"}, kNotModified},
      {"If-None-Match * on HEAD", {.method = "HEAD", .if_none_match = "*"}, kNotModified},
      {"If-None-Match * on POST", {.method = "POST", .if_none_match = "*"}, kFailed},
      {"If-None-Match * after tags",
       {.method = "GET", .if_none_match = "\"a\", W/\"b\" ,, *"},
       kNotModified},
      {"If-None-Match with a tag outranks If-Modified-Since",
       {.method = "GET", .if_none_match = "\"a\"", .if_modified_since = kModifiedDate}},
      {"If-None-Match malformed still outranks If-Modified-Since",
       {.method = "GET", .if_none_match = "garbage, *", .if_modified_since = kModifiedDate}},
      {"If-Match with a tag", {.method = "GET", .if_match = "\"a\""}, kFailed},
      {"If-Match *", {.method = "GET", .if_match = "*"}},
      {"If-Match * after a tag", {.method = "GET", .if_match = "\"a\", *"}},
      {"If-Match * after garbage", {.method = "GET", .if_match = "garbage, *"}, kFailed},
      {"If-Match * after an unterminated tag", {.method = "GET", .if_match = "\"a, *"}, kFailed},
      {"If-Match * after a tag with a control byte",
       {.method = "GET", .if_match = "\"a\tb\", *"},
       kFailed},
      {"If-Match only blanks and commas", {.method = "GET", .if_match = " , \t,"}, kFailed},
      {"If-Match failing outranks If-None-Match *",
       {.method = "GET", .if_match = "\"a\"", .if_none_match = "*"},
       kFailed},
      {"If-Match * overrides If-Unmodified-Since",
       {.method = "GET", .if_match = "*", .if_unmodified_since = kSecondEarlier}},
      {"If-Unmodified-Since earlier",
       {.method = "GET", .if_unmodified_since = kSecondEarlier},
       kFailed},
      {"If-Unmodified-Since equal", {.method = "PUT", .if_unmodified_since = kModifiedDate}},
      {"If-Unmodified-Since unparsable", {.method = "GET", .if_unmodified_since = "yesterday"}},
      {"If-Unmodified-Since failing outranks If-None-Match *",
       {.method = "GET", .if_unmodified_since = kSecondEarlier, .if_none_match = "*"},
       kFailed},
      {"If-Modified-Since equal",
       {.method = "GET", .if_modified_since = kModifiedDate},
       kNotModified},
      {"If-Modified-Since later",
       {.method = "HEAD", .if_modified_since = kSecondLater},
       kNotModified},
      {"If-Modified-Since one second earlier",
       {.method = "GET", .if_modified_since = kSecondEarlier}},
      {"If-Modified-Since in the obsolete form",
       {.method = "GET", .if_modified_since = "Sunday, 06-Nov-94 08:49:37 GMT"},
       kNotModified},
      {"If-Modified-Since on POST", {.method = "POST", .if_modified_since = kModifiedDate}},
      {"If-Modified-Since unparsable",
       {.method = "GET", .if_modified_since = "Sun, 06 Nov 1994 08:49:37 UTC"}},
      // No modification time: both date tests count as absent, whatever the dates say.
      {"epoch: If-Modified-Since absent",
       {.method = "GET", .if_modified_since = kEpochDate},
       kProceed,
       false,
       0,
       false},
      {"epoch: If-Unmodified-Since absent",
       {.method = "GET", .if_unmodified_since = "Wed, 31 Dec 1969 23:59:59 GMT"},
       kProceed,
       false,
       0,
       false},
      {"Range without If-Range", {.method = "GET", .range = "bytes=0-9"}, kProceed, true},
      {"If-Range equal date",
       {.method = "GET", .if_range = kModifiedDate, .range = "bytes=0-9"},
       kProceed,
       true},
      {"If-Range earlier date",
       {.method = "GET", .if_range = kSecondEarlier, .range = "bytes=0-9"}},
      {"If-Range later date", {.method = "GET", .if_range = kSecondLater, .range = "bytes=0-9"}},
      {"If-Range entity tag", {.method = "GET", .if_range = "\"a\"", .range = "bytes=0-9"}},
      {"If-Range weak entity tag", {.method = "HEAD", .if_range = "W/\"a\"", .range = "bytes=0-9"}},
      {"If-Range unparsable", {.method = "GET", .if_range = "garbage", .range = "bytes=0-9"}},
      {"If-Range without Range", {.method = "GET", .if_range = kModifiedDate}},
      {"If-Range ignored on other methods",
       {.method = "POST", .if_range = kSecondEarlier, .range = "bytes=0-9"},
       kProceed,
       true},
      {"If-Range epoch date without a modification time",
       {.method = "GET", .if_range = kEpochDate, .range = "bytes=0-9"},
       kProceed,
       true,
       0,
       false},
      {"no Range on a 304",
       {.method = "GET", .if_modified_since = kModifiedDate, .range = "bytes=0-9"},
       kNotModified},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PreconditionResult result = EvaluatePreconditions(c.fields, c.modified, c.has_modified);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.honour_range, c.honour_range);
  }
}

TEST(ListingNotModifiedTest, Table) {
  struct Case {
    const char* method;
    const char* if_modified_since;
    // Varied separately from the time itself, which is kModified in every row. The last row has an
    // equal date and still expects false, because without a real modification time the date counts
    // as absent.
    bool has_modified;
    bool not_modified;
  };
  // Only GET and HEAD can give true. The empty string stands for an absent field, and "garbage"
  // has the same effect, since a date that does not parse sets no condition.
  const Case kCases[] = {
      {"GET", kModifiedDate, true, true},
      {"HEAD", kSecondLater, true, true},
      {"GET", kSecondEarlier, true, false},
      {"POST", kModifiedDate, true, false},
      {"GET", "", true, false},
      {"GET", "garbage", true, false},
      {"GET", kModifiedDate, false, false},
  };
  for (const Case& c : kCases) {
    // These rows have no name, so the trace is put together from the inputs.
    SCOPED_TRACE(testing::Message()
                 << c.method << " \"" << c.if_modified_since << "\" " << c.has_modified);
    EXPECT_EQ(ListingNotModified(c.method, c.if_modified_since, kModified, c.has_modified),
              c.not_modified);
  }
}

}  // namespace
}  // namespace assets
