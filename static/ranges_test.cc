/*
 * Checks range planning and multipart framing against expected values written out by hand. The
 * planning tests walk tables of fields, pass each through an exact-size heap copy, and compare the
 * outcome together with the slices, or just their number for very long fields. The multipart tests
 * join part heads, slice bytes and tail in the order a sender would, then require the length
 * computed beforehand to equal what was built. Boundaries are random, so they are tested by size,
 * alphabet and difference alone.
 */
#include "static/ranges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace assets {
namespace {

using enum RangeOutcome;

// Plans a heap copy of exactly `range.size()` bytes, so that AddressSanitizer catches a read past
// the end of the field.
RangePlan PlanExact(std::string_view range, int64_t size) {
  // The buffer has no terminating zero. Read straight from a literal, a scan one byte too far
  // would meet the literal's own terminator, which is readable memory, and go unnoticed.
  auto buffer = std::make_unique<char[]>(range.size());
  std::memcpy(buffer.get(), range.data(), range.size());
  return PlanRanges(std::string_view(buffer.get(), range.size()), size);
}

// "bytes=" followed by `count` copies of `element`, separated by commas.
std::string Repeated(std::string_view element, int count) {
  std::string range = "bytes=";
  for (int i = 0; i < count; ++i) {
    // `count` elements get count - 1 commas: three times "0-0" gives "bytes=0-0,0-0,0-0", and
    // three times an empty element gives "bytes=,,".
    if (i > 0) range.push_back(',');
    range.append(element);
  }
  return range;
}

TEST(PlanRangesTest, Table) {
  struct Case {
    const char* range;
    int64_t size;
    RangeOutcome outcome;
    // Empty for every outcome but kSlices. The comparison thus also demands that slices gathered
    // before an invalid element, or before the sum grew too large, are dropped from the plan.
    std::vector<ByteRange> slices;
  };
  // The sum limit includes the file size itself: 0-60 and 40-99 are 61 + 60 = 121 bytes, more than
  // 100, so the whole file is sent, while 0-49 and 50-99 make exactly 100 and stay slices. A
  // suffix counts back from the end, so -10 starts at 100 - 10 = 90, and -200 is cut to the file's
  // 100 bytes.
  const Case kCases[] = {
      {"bytes=0-9", 100, kSlices, {{0, 10}}},
      {"bytes=90-200", 100, kSlices, {{90, 10}}},
      {"bytes=-10", 100, kSlices, {{90, 10}}},
      {"bytes=0-0,-1", 100, kSlices, {{0, 1}, {99, 1}}},
      {"bytes=50-", 100, kSlices, {{50, 50}}},
      {"bytes=99-99", 100, kSlices, {{99, 1}}},
      // Request order, neither sorted nor merged.
      {"bytes=50-59,0-9,5-14", 100, kSlices, {{50, 10}, {0, 10}, {5, 10}}},
      {"bytes=100-", 100, kNoOverlap, {}},
      {"bytes=100-200,500-", 100, kNoOverlap, {}},
      {"bytes=-0", 100, kNoOverlap, {}},
      {"bytes=-0,10-19", 100, kSlices, {{10, 10}}},
      {"bytes=100-,0-9", 100, kSlices, {{0, 10}}},
      // More bytes than the file: the whole file instead.
      {"bytes=0-,0-", 100, kWholeFile, {}},
      {"bytes=0-60,40-99", 100, kWholeFile, {}},
      {"bytes=0-49,50-99", 100, kSlices, {{0, 50}, {50, 50}}},
      {"bytes=-200", 100, kSlices, {{0, 100}}},
      {"bytes=-100", 100, kSlices, {{0, 100}}},
      {"bytes=5-1", 100, kInvalid, {}},
      {"Bytes=0-1", 100, kInvalid, {}},
      {"items=0-1", 100, kInvalid, {}},
      {" bytes=0-1", 100, kInvalid, {}},
      {"bytes =0-1", 100, kInvalid, {}},
      {"bytes=0", 100, kInvalid, {}},
      {"bytes=-", 100, kInvalid, {}},
      {"bytes=--5", 100, kInvalid, {}},
      {"bytes=a-5", 100, kInvalid, {}},
      {"bytes=0-b", 100, kInvalid, {}},
      {"bytes=0x1-5", 100, kInvalid, {}},
      {"bytes=0 1-5", 100, kInvalid, {}},
      {"bytes=0-5-7", 100, kInvalid, {}},
      {"bytes=+-5", 100, kInvalid, {}},
      {"bytes=++0-5", 100, kInvalid, {}},
      // A signed decimal number: a '+' is taken, and a negative last is below any first.
      {"bytes=+5-+9", 100, kSlices, {{5, 5}}},
      {"bytes=-+10", 100, kSlices, {{90, 10}}},
      {"bytes=5--9", 100, kInvalid, {}},
      // The first invalid element decides, even after good ones.
      {"bytes=0-9,x", 100, kInvalid, {}},
      {"bytes=0-,0-,5-1", 100, kInvalid, {}},
      {"bytes=200-,5-1", 100, kInvalid, {}},
      // Blanks around elements and numbers, and empty elements.
      {"bytes= 0-9 ,\t-10\r\n", 100, kSlices, {{0, 10}, {90, 10}}},
      {"bytes=0 - 9", 100, kSlices, {{0, 10}}},
      {"bytes=- 10", 100, kSlices, {{90, 10}}},
      {"bytes=,,0-9,,", 100, kSlices, {{0, 10}}},
      {"bytes=", 100, kWholeFile, {}},
      {"bytes=, ,", 100, kWholeFile, {}},
      // An empty file is sent whole, whatever it is asked for.
      {"bytes=0-", 0, kWholeFile, {}},
      {"bytes=5-9", 0, kWholeFile, {}},
      {"bytes=-5", 0, kWholeFile, {}},
      {"bytes=-0", 0, kWholeFile, {}},
      {"bytes=5-1", 0, kWholeFile, {}},  // 5 is past the end before its last is read
      {"bytes=x", 0, kInvalid, {}},
      // Numbers beyond 64 bits.
      {"bytes=0-99999999999999999999", 100, kInvalid, {}},
      {"bytes=99999999999999999999-", 100, kInvalid, {}},
      {"bytes=-99999999999999999999", 100, kInvalid, {}},
      {"bytes=0-9223372036854775807", 100, kSlices, {{0, 100}}},
      {"bytes=-9223372036854775807", 100, kSlices, {{0, 100}}},
      {"bytes=9223372036854775807-", 100, kNoOverlap, {}},
      {"bytes=0-9223372036854775808", 100, kInvalid, {}},
      // Large files: the sum guard must not overflow.
      {"bytes=0-,1-,2-", 9223372036854775807, kWholeFile, {}},
      {"bytes=-1,0-0", 9223372036854775807, kSlices, {{9223372036854775806, 1}, {0, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << '"' << c.range << "\" of " << c.size << " bytes");
    const RangePlan plan = PlanExact(c.range, c.size);
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every failing row.
    EXPECT_EQ(plan.outcome, c.outcome);
    EXPECT_EQ(plan.slices, c.slices);
  }
}

// No limit on the number of elements is expected, only the one on their sum. A hundred thousand
// one-byte slices exceed a file of 100 bytes but exactly fill one of 100000, which therefore still
// gets slices. The row ending in ",5-1" shows that elements are still checked after the sum has
// passed the size.
TEST(PlanRangesTest, ManyElementsAreAnsweredByTheSumRule) {
  struct Case {
    std::string range;
    int64_t size;
    RangeOutcome outcome;
    std::size_t slices;
  };
  std::string distinct = "bytes=0-0";
  for (int i = 1; i < 100000; ++i) distinct += "," + std::to_string(i) + "-" + std::to_string(i);
  const Case kCases[] = {
      {Repeated("0-0", 100000), 100, kWholeFile, 0},
      {Repeated("0-0", 100000) + ",5-1", 100, kInvalid, 0},
      {Repeated("200-", 100000), 100, kNoOverlap, 0},
      {Repeated("", 100000), 100, kWholeFile, 0},
      {distinct, 100000, kSlices, 100000},
  };
  for (const Case& c : kCases) {
    // A whole field can run to hundreds of kilobytes, so a failure prints just its start. The
    // first two rows share that start and are told apart by their expected outcome.
    SCOPED_TRACE(c.range.substr(0, 20));
    const RangePlan plan = PlanExact(c.range, c.size);
    EXPECT_EQ(plan.outcome, c.outcome);
    EXPECT_EQ(plan.slices.size(), c.slices);
  }
}

TEST(ContentRangeTest, NamesFirstAndLastByte) {
  EXPECT_EQ(ContentRange({0, 10}, 100), "bytes 0-9/100");
  EXPECT_EQ(ContentRange({99, 1}, 100), "bytes 99-99/100");
  // Here first + length is 9223372036854775807, the greatest int64_t, so the last byte can still
  // be computed without overflow.
  EXPECT_EQ(ContentRange({1, 9223372036854775806}, 9223372036854775807),
            "bytes 1-9223372036854775806/9223372036854775807");
}

TEST(MultipartTest, FramesTheSlices) {
  const std::string file = "0123456789abcdefghij";
  const std::vector<ByteRange> slices = {{0, 2}, {15, 5}};
  std::string body;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    // The index decides whether a line break precedes the boundary: part 1 needs one to end the
    // bytes of part 0, while the body itself starts directly with "--B".
    body += PartHead("B", i, slices[i], file.size(), "text/plain");
    body += file.substr(slices[i].first, slices[i].length);
  }
  body += MultipartTail("B");
  EXPECT_EQ(body,
            "--B\r\n"
            "Content-Range: bytes 0-1/20\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "01"
            "\r\n--B\r\n"
            "Content-Range: bytes 15-19/20\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "fghij"
            "\r\n--B--\r\n");
  EXPECT_EQ(MultipartLength("B", slices, file.size(), "text/plain"),
            static_cast<int64_t>(body.size()));
}

TEST(MultipartTest, LengthMatchesTheBuiltBody) {
  struct Case {
    std::vector<ByteRange> slices;
    int64_t size;
    std::string_view content_type;
  };
  // Offsets, lasts and sizes vary from one digit to thirteen, so a length that assumed a fixed
  // width for them would fail.
  const Case kCases[] = {
      {{{0, 1}}, 1, "text/plain; charset=utf-8"},
      {{{0, 9}, {9, 1}}, 10, "application/octet-stream"},
      {{{9, 1}, {0, 10}, {3, 4}}, 10, ""},
      {{{99, 1}, {0, 100}}, 100, "image/png"},
      {{{999999999999, 1}, {0, 1000000000}, {1, 9}}, 1000000000000, "video/mp4"},
  };
  const std::string boundary = MakeBoundary();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.slices.size() << " slices of " << c.size << " bytes");
    int64_t built = 0;
    for (std::size_t i = 0; i < c.slices.size(); ++i) {
      built += PartHead(boundary, i, c.slices[i], c.size, c.content_type).size();
      // Slice bytes are added as a number and never built, which lets a row hold a slice of
      // 1000000000 bytes at no cost in memory.
      built += c.slices[i].length;
    }
    built += MultipartTail(boundary).size();
    EXPECT_EQ(MultipartLength(boundary, c.slices, c.size, c.content_type), built);
  }
}

TEST(MakeBoundaryTest, SixtyHexDigitsThatDiffer) {
  const std::string first = MakeBoundary();
  const std::string second = MakeBoundary();
  EXPECT_EQ(first.size(), 60u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // With 240 random bits in each, two equal boundaries mean in practice that the source repeats
  // itself.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace assets
