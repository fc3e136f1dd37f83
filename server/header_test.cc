#include "server/header.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(HeaderTest, CanonicalNames) {
  EXPECT_EQ(CanonicalHeaderName("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderName("X-FORWARDED-FOR"), "X-Forwarded-For");
  EXPECT_EQ(CanonicalHeaderName("etag"), "Etag");
  EXPECT_EQ(CanonicalHeaderName("bad name"), "bad name");  // not a token: as it is
}

TEST(HeaderTest, SetAddGetDel) {
  Header header;
  header.Add("x-a", "1");
  header.Add("X-A", "2");
  EXPECT_EQ(header.Get("x-A"), "1");
  header.Set("x-a", "3");
  ASSERT_EQ(header.Entries().size(), 1u);
  EXPECT_EQ(header.Entries()[0].name, "X-A");
  EXPECT_EQ(header.Entries()[0].value, "3");
  header.Set("Empty", "");
  EXPECT_TRUE(header.Has("empty"));
  EXPECT_EQ(header.Get("Empty"), "");
  header.Del("EMPTY");
  EXPECT_FALSE(header.Has("Empty"));
  EXPECT_FALSE(header.Has("Missing"));
}

}  // namespace
}  // namespace server
