/*
 * Checks how errno values become status messages and that a Result yields either its value or its
 * error.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace base {
namespace {

TEST(StatusTest, ErrnoStatusNamesTheStepAndTheSystemText) {
  const Status status = ErrnoStatus("listen tcp :3000: bind", EADDRINUSE);
  EXPECT_FALSE(status.Ok());
  EXPECT_EQ(status.Message(), "listen tcp :3000: bind: address already in use");
  EXPECT_EQ(status.Code(), EADDRINUSE);
  // The C library's text starts with a capital followed by a small letter, so ErrnoText lowers the
  // first letter.
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EMFILE), "too many open files");
}

TEST(StatusTest, ResultHoldsValueOrError) {
  Result<int> value = 7;
  ASSERT_TRUE(value.Ok());
  EXPECT_EQ(*value, 7);
  Result<int> error = Status::Error("broken");
  ASSERT_FALSE(error.Ok());
  EXPECT_EQ(error.Error().Message(), "broken");
}

}  // namespace
}  // namespace base
