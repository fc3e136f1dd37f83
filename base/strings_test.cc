/*
 * Exercises the string helpers with a table of list and token pairs for HasToken, then with direct
 * checks of trimming, case folding and the token character set.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(HasTokenTest, FindsWholeElementsIgnoringCase) {
  struct Case {
    const char* list;
    const char* token;
    bool found;
  };
  // The false rows cover a token that is only the start or end of a longer word, and lists shorter
  // than the token.
  const Case kCases[] = {
      {"close", "close", true},
      {"Close", "close", true},
      {"keep-alive, close", "close", true},
      {"close,keep-alive", "close", true},
      {"\tclose\t", "close", true},
      {"closed", "close", false},
      {"enclose", "close", false},
      {"", "close", false},
      {"clo", "close", false},
      {"upgrade; close", "close", true},  // ';' is no boundary before, but space is
      {"x-close", "close", false},
      {"100-Continue", "100-continue", true},
  };
  for (const Case& c : kCases) {
    // Names the failing row, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(testing::Message() << '"' << c.list << "\" holds \"" << c.token << '"');
    EXPECT_EQ(HasToken(c.list, c.token), c.found);
  }
}

TEST(StringsTest, TrimAndFold) {
  EXPECT_EQ(TrimAsciiSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimAsciiSpace("   "), "");
  EXPECT_TRUE(EqualFoldAscii("Keep-Alive", "keep-alive"));
  // Only the last letter differs, so the comparison has to reach the end.
  EXPECT_FALSE(EqualFoldAscii("keep-alive", "keep-alivf"));
  EXPECT_TRUE(IsToken("GET"));
  EXPECT_TRUE(IsToken("M-SEARCH"));
  EXPECT_FALSE(IsToken(""));
  EXPECT_FALSE(IsToken("G(T"));
  // A byte above 0x7f is negative where char is signed, so it must be converted to unsigned before
  // the table look-up.
  EXPECT_FALSE(IsToken("G\x80T"));
}

TEST(StringsTest, TokenCharsAreLettersDigitsAndSomeSymbols) {
  for (char c : std::string_view("azAZ09!#$%&'*+-.^_`|~")) {
    EXPECT_TRUE(IsTokenChar(static_cast<unsigned char>(c))) << c;
  }
  for (char c : std::string_view("()<>@,;:\\\"/[]?={} \t\x7f\x80\xff")) {
    EXPECT_FALSE(IsTokenChar(static_cast<unsigned char>(c))) << static_cast<int>(c);
  }
  // Tested apart because a string_view built from a literal ends at the first zero byte.
  EXPECT_FALSE(IsTokenChar(0));
}

}  // namespace
}  // namespace base
