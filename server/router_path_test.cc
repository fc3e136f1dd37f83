/*
 * Checks path cleaning, path encoding and route registration by direct calls, without a server or
 * a connection. Each test walks a table of inputs and expected results, with SCOPED_TRACE naming
 * the row that failed. The expected error texts are complete, so a change to the wording in Add
 * has to be made here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/router.h"

namespace server {
namespace {

TEST(CleanPathTest, CleansLexically) {
  struct Case {
    const char* path;
    const char* clean;
  };
  const Case kCases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a/b", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/b/../..", "/"},
      {"/a/", "/a/"},  // the trailing slash stays
      {"/a//", "/a/"},
      {"/a/./", "/a/"},
      {"/a/../", "/"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},  // an escaped dot is no dot
      {"/a%2Fb/../c", "/c"},           // an escaped slash separates nothing
      {"/.", "/"},
      {"/...", "/..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // CleanPath returns a view of either its input or this string, so both must live until the
    // comparison is done.
    std::string storage;
    EXPECT_EQ(CleanPath(c.path, &storage), c.clean);
  }
}

TEST(EncodedPathTest, KeepsWhatWasSentWhenAllowedElseEscapesAfresh) {
  struct Case {
    const char* path;
    const char* raw_path;
    const char* encoded;
  };
  // An empty raw_path makes EncodedPath work from the decoded path alone. In the "/a%2Fb" row the
  // raw form decodes to "/a/b", so it is kept, and with it the difference between an escaped slash
  // and a real one.
  const Case kCases[] = {
      {"/ping", "", "/ping"},
      {"/a b", "", "/a%20b"},
      {"/ping", "/p%69ng", "/p%69ng"},
      {"/a/b", "/a%2Fb", "/a%2Fb"},
      {"/it's", "", "/it%27s"},  // escaped afresh: the apostrophe was escaped
      {"/(x)", "/(x)", "/(x)"},  // sent that way, and allowed as sent
      {"/a\"b", "/a%22b", "/a%22b"},
      {"/\xc3\xa9", "", "/%C3%A9"},
      {"*", "", "*"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    Request request;
    request.path = c.path;
    request.raw_path = c.raw_path;
    std::string storage;
    EXPECT_EQ(EncodedPath(request, &storage), c.encoded);
  }
  // The percent sign is itself escaped, to "%25", so the input is taken as decoded text and never
  // as text already escaped.
  EXPECT_EQ(EscapePath("/a b?c#d%e\x80"), "/a%20b%3Fc%23d%25e%80");
}

TEST(RouteTableTest, RefusesMalformedAndConflictingRoutes) {
  const Handler noop = [](ResponseWriter&, const Request&) {};
  RouteTable table;
  ASSERT_TRUE(table.Add("GET /", noop).Ok());
  ASSERT_TRUE(table.Add("GET /ping", noop).Ok());
  ASSERT_TRUE(table.Add("GET /assets/", noop).Ok());
  // The same path under another method is no conflict, since Add compares both.
  ASSERT_TRUE(table.Add("POST /ping", noop).Ok());
  struct Case {
    const char* pattern;
    bool with_handler;
    const char* error;
  };
  // Add reports the first check that fails. "GET  /x" is split at its first blank, which leaves "
  // /x" as the path, and that does not begin with a slash.
  const Case kCases[] = {
      {"GET /ping", true, "route \"GET /ping\" conflicts with route \"GET /ping\""},
      {"GET /assets/", true, "route \"GET /assets/\" conflicts with route \"GET /assets/\""},
      {"/ping", true, "route \"/ping\": want a method, a blank and a path"},
      {"GET", true, "route \"GET\": want a method, a blank and a path"},
      {"G(T /x", true, "route \"G(T /x\": bad method"},
      {"GET  /x", true, "route \"GET  /x\": the path must begin with \"/\""},
      {"GET x", true, "route \"GET x\": the path must begin with \"/\""},
      {"GET /a//b", true, "route \"GET /a//b\": the path must be clean and unescaped"},
      {"GET /a/../b", true, "route \"GET /a/../b\": the path must be clean and unescaped"},
      {"GET /a%20b", true, "route \"GET /a%20b\": the path must be clean and unescaped"},
      {"GET /x", false, "route \"GET /x\": missing handler"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(table.Add(c.pattern, c.with_handler ? noop : Handler()).Message(), c.error);
  }
}

}  // namespace
}  // namespace server
