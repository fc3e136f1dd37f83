/*
 * Checks table loading and lookups against small databases written to temporary files, so the
 * results do not depend on what the machine has installed. Each table test loads its own table
 * from explicit paths and then walks a list of extensions with their expected types, where an
 * empty type means that the table has no entry.
 */
#include "static/media_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace assets {
namespace {

// A database file in a scratch directory, removed with the object.
class DatabaseFile {
 public:
  // mkstemp creates the file and replaces the X's in place, which is why the pattern is a writable
  // array and is copied to path_ only afterwards. The temporary stream closes at the end of its
  // statement, so the text is in the file before a test loads it.
  explicit DatabaseFile(const std::string& text) {
    char pattern[] = "/tmp/media-types-XXXXXX";
    const int fd = ::mkstemp(pattern);
    path_ = pattern;
    std::ofstream(path_) << text;
    ::close(fd);
  }
  ~DatabaseFile() { ::unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(MediaTypesTest, BuiltInRowsAndCaseInsensitiveLookups) {
  // With no paths given, only the built-in rows are present, so ".txt" has no type here.
  const MediaTypes table = MediaTypes::Load({}, {});
  struct Case {
    const char* extension;
    const char* type;
  };
  const Case kCases[] = {
      {".css", "text/css; charset=utf-8"},
      {".CSS", "text/css; charset=utf-8"},
      {".Html", "text/html; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".avif", "image/avif"},
      {".txt", ""},
      {"", ""},
  };
  for (const Case& c : kCases) {
    // Names the extension in a failure message, since all rows share one expectation.
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(table.Lookup(c.extension), c.type);
  }
}

TEST(MediaTypesTest, Globs2FileFirstTypeWinsAndOnlySimpleGlobs) {
  const DatabaseFile globs(
      "# comment\n"
      "80:text/x-first:*.dup\n"
      "50:text/x-second:*.dup\n"
      "50:text/plain:*.txt\n"
      "50:text/x-c++src:*.C\n"
      "50:text/x-csrc:*.c\n"
      "50:image/x-glob:*.[ab]\n"
      "50:image/x-star:*.a*\n"
      "50:application/x-not-simple:README\n"
      "50:application/x-css-again:*.css\n"
      "50:text/x-latin1; charset=iso-8859-1:*.l1\n"
      "50:not a type:*.bad\n"
      "50:application/x-bad-param; =x:*.badp\n"
      "50:image/x-e-acute:*.\xc3\x89XT\n");
  // This file exists and would add ".never", so the empty result below shows that an opened globs2
  // file ends the search.
  const DatabaseFile unused("application/x-never   never\n");
  // The path that does not open comes first, to show that loading moves on to the next one.
  const MediaTypes table = MediaTypes::Load({"/nonexistent/globs2", globs.Path()}, {unused.Path()});
  struct Case {
    const char* extension;
    const char* type;
  };
  const Case kCases[] = {
      {".dup", "text/x-first; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".C", "text/x-c++src; charset=utf-8"},  // the exact view tells .C from .c
      {".c", "text/x-csrc; charset=utf-8"},
      {".TXT", "text/plain; charset=utf-8"},  // the lower-case view
      {".[ab]", ""},
      {".a*", ""},
      {".css", "text/css; charset=utf-8"},  // built-in rows stay
      {".l1", "text/x-latin1; charset=iso-8859-1"},
      {".bad", ""},
      {".badp", ""},
      {".never", ""},                      // mime.types files are not read
      {".\xc3\xa9xt", "image/x-e-acute"},  // non-ASCII extensions are lower-cased fully
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(table.Lookup(c.extension), c.type);
  }
}

TEST(MediaTypesTest, MimeTypesFilesInOrderLaterEntriesReplace) {
  // "lonely" has a type word but no extension, so it adds nothing, and "three" is lost because it
  // follows the "#".
  const DatabaseFile first(
      "# comment line\n"
      "text/x-one   one two  # trailing comment three\n"
      "application/x-css   css\n"
      "lonely\n");
  const DatabaseFile second("application/x-two two\nbad/type/x  bad\n");
  const MediaTypes table =
      MediaTypes::Load({"/nonexistent/globs2"}, {first.Path(), "/nonexistent", second.Path()});
  struct Case {
    const char* extension;
    const char* type;
  };
  const Case kCases[] = {
      {".one", "text/x-one; charset=utf-8"},
      {".two", "application/x-two"},
      {".three", ""},
      {".css", "application/x-css"},  // replaces the built-in row
      {".bad", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(table.Lookup(c.extension), c.type);
  }
}

// A leading dot counts like any other, so the whole of ".hidden" is its extension.
TEST(MediaTypesTest, ExtensionOf) {
  EXPECT_EQ(ExtensionOf("site.css"), ".css");
  EXPECT_EQ(ExtensionOf("archive.tar.gz"), ".gz");
  EXPECT_EQ(ExtensionOf("README"), "");
  EXPECT_EQ(ExtensionOf(".hidden"), ".hidden");
  EXPECT_EQ(ExtensionOf("index.html"), ".html");
}

}  // namespace
}  // namespace assets
