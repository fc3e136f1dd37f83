#include "base/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace base {
namespace {

TEST(ClockTest, HttpDateIsImfFixdate) {
  std::string text;
  AppendHttpDate(&text, 784111777);
  EXPECT_EQ(text, "Sun, 06 Nov 1994 08:49:37 GMT");
  text.clear();
  AppendHttpDate(&text, 0);
  EXPECT_EQ(text, "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(CachedHttpDate().size(), 29u);
}

// The calendar arithmetic checked against the C library's on the turns of months, leap days and
// centuries, before and after the epoch, and on a stretch of days across a leap year.
TEST(ClockTest, HttpDateAgreesWithGmtime) {
  std::vector<std::time_t> seconds = {
      -2208988800,   // 1900-01-01, in a century year without a leap day
      -1,            // 1969-12-31 23:59:59
      951782399,     // 2000-02-28 23:59:59
      951868799,     // 2000-02-29 23:59:59
      4107542399,    // 2100-02-28 23:59:59
      4107542400,    // 2100-03-01
      2147483647,    // 2038-01-19 03:14:07
      253402300799,  // 9999-12-31 23:59:59
  };
  // Every seven hours less a second of 2023 to 2025.
  for (std::time_t at = 1672531200; at < 1767225600; at += 7 * 3600 - 1) seconds.push_back(at);
  for (std::time_t at : seconds) {
    std::tm utc;
    ASSERT_NE(::gmtime_r(&at, &utc), nullptr);
    char expected[64];
    std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    ASSERT_EQ(FormatHttpDate(at).View(), expected) << at << " seconds";
  }
}

TEST(ClockTest, LogPrefixHasDateAndTime) {
  const std::string prefix = LogTimePrefix(784111777);
  ASSERT_EQ(prefix.size(), 20u);
  EXPECT_EQ(prefix[4], '/');
  EXPECT_EQ(prefix[7], '/');
  EXPECT_EQ(prefix[10], ' ');
  EXPECT_EQ(prefix[13], ':');
  EXPECT_EQ(prefix[16], ':');
  EXPECT_EQ(prefix.back(), ' ');
}

TEST(ClockTest, DurationsAsTheLogPrintsThem) {
  using std::chrono::milliseconds;
  EXPECT_EQ(FormatDuration(milliseconds(5)), "5ms");
  EXPECT_EQ(FormatDuration(milliseconds(640)), "640ms");
  EXPECT_EQ(FormatDuration(milliseconds(1000)), "1s");
}

}  // namespace
}  // namespace base
