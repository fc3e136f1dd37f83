/*
 * Compares whole generated pages with literal text, so a change in markup, order or escaping fails
 * a test.
 */
#include "static/listing.h"

#include <gtest/gtest.h>

namespace assets {
namespace {

// The expected order is that of the raw bytes: "*" is 0x2A, "." is 0x2E, then digits, "<",
// capitals and small letters, so "Upper" comes before "a:b".
TEST(ListingPageTest, SortsEscapesAndMarksDirectories) {
  const std::vector<DirectoryEntry> entries = {
      {"b file?.txt", false}, {"a:b", false},     {"sub", true},    {"link-to-dir", false},
      {"<x>&'\".txt", false}, {".hidden", false}, {"Upper", false}, {"50%#", false},
      {"*", false},           {"d:ir", true},
  };
  EXPECT_EQ(ListingPage(entries),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"*\">*</a>\n"
            "<a href=\".hidden\">.hidden</a>\n"
            "<a href=\"50%25%23\">50%#</a>\n"
            "<a href=\"%3Cx%3E&%27%22.txt\">&lt;x&gt;&amp;&#39;&#34;.txt</a>\n"
            "<a href=\"Upper\">Upper</a>\n"
            "<a href=\"./a:b\">a:b</a>\n"
            "<a href=\"b%20file%3F.txt\">b file?.txt</a>\n"
            "<a href=\"./d:ir/\">d:ir/</a>\n"
            "<a href=\"link-to-dir\">link-to-dir</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "</pre>\n");
}

// With no entries the pre element is still opened and closed.
TEST(ListingPageTest, EmptyDirectory) {
  EXPECT_EQ(ListingPage({}),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "</pre>\n");
}

}  // namespace
}  // namespace assets
