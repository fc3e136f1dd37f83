#include "base/clock.h"

#include <gtest/gtest.h>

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
