#include "server/header.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// The fields of `header` as name and value pairs, in the order of Entries.
std::vector<std::pair<std::string, std::string>> Fields(const Header& header) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const Header::Entry& entry : header.Entries()) fields.emplace_back(entry.name, entry.value);
  return fields;
}

TEST(HeaderTest, ReplacedAndRemovedValuesKeepTheOrderOfTheRest) {
  Header header;
  header.Add("A", "1");
  header.Add("B", "2");
  header.Add("a", "3");
  header.Add("C", "4");
  header.Set("a", "5");  // takes the place of the first value it replaces
  EXPECT_EQ(Fields(header), (decltype(Fields(header)){{"A", "5"}, {"B", "2"}, {"C", "4"}}));
  header.Del("b");
  header.Add("D", "6");  // into the strings the removed value left
  EXPECT_EQ(Fields(header), (decltype(Fields(header)){{"A", "5"}, {"C", "4"}, {"D", "6"}}));
}

TEST(HeaderTest, ClearedAndCopiedSetsHoldOnlyTheirOwnValues) {
  Header large;
  for (const char* name : {"A", "B", "C", "D"}) large.Add(name, std::string(40, name[0]));
  Header small;
  small.Set("Etag", "x");

  Header copy = large;
  EXPECT_EQ(Fields(copy), Fields(large));
  copy = small;  // fewer entries than the copy already holds
  EXPECT_EQ(Fields(copy), Fields(small));
  EXPECT_FALSE(copy.Has("B"));

  large.Clear();
  EXPECT_TRUE(large.Empty());
  EXPECT_FALSE(large.Has("A"));
  large.Add("E", "5");
  EXPECT_EQ(Fields(large), (decltype(Fields(large)){{"E", "5"}}));
}

}  // namespace
}  // namespace server
