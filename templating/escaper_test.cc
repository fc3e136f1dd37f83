/*
 * Runs templates held in C strings through Parse, Escape and Execute, and compares the printed
 * page, the error text or the rewritten pipelines with tables of expected values. The rendering
 * tables go through ExpectRenders, which hands each row to EscapeAndRender; that helper stops at
 * the first stage that fails, so the filled error field tells which stage it was. Pages run with
 * an absent value as data, so what they print comes from literals, integer ranges and arguments
 * given to {{template}}. Other tests look at the nodes of the set after Escape, or call the text
 * functions and AttrContentOf directly. Each test builds its own sets, so no test depends on
 * another having run.
 */
#include "templating/escaper.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "templating/context.h"
#include "templating/escape_functions.h"
#include "templating/parser.h"

namespace templating {
namespace {

// Outcome of one run, with one string per stage. EscapeAndRender returns at the first failure, so
// at most one of the errors is filled. Output can stand beside exec_error, since pieces printed
// before an execution error are kept, but it is empty after a parse or escape error.
struct Escaped {
  std::string parse_error;
  std::string escape_error;
  std::string exec_error;
  std::string output;
};

// Parses `text` as "index.html", escapes it and runs it with the absent value.
Escaped EscapeAndRender(std::string_view text) {
  Escaped result;
  TemplateSet set;
  base::Status status = Parse("index.html", text, &set);
  if (!status.Ok()) {
    result.parse_error = status.Message();
    return result;
  }
  // Escape has to come between Parse and Execute: it edits the pipelines in place, and Execute
  // then runs the edited set.
  status = Escape(&set, "index.html");
  if (!status.Ok()) {
    result.escape_error = status.Message();
    return result;
  }
  ExecuteOptions options;
  // The rewritten pipelines call functions such as _escape_html by name, and Execute can resolve
  // those names only through this table.
  options.functions = &EscaperFunctions();
  // The sink appends each piece as it arrives instead of collecting the page first.
  // ExecutionErrorKeepsWhatWasWritten depends on this to see the text printed ahead of the failing
  // action.
  status = Execute(
      set, "index.html", Value(), [&](std::string_view piece) { result.output.append(piece); },
      options);
  if (!status.Ok()) result.exec_error = status.Message();
  return result;
}

// Both fields are C strings and end at the first NUL byte. A row that needs a NUL in a value
// therefore writes \\x00, which reaches the template parser as four characters and becomes a NUL
// only inside the template's string literal.
struct RenderCase {
  const char* text;
  const char* output;
};

// Takes a half-open range, so tables of different lengths can share it. The checks are EXPECTs,
// which let the remaining rows run after a mismatch, and the errors are compared before the output
// so that a failed stage shows its message rather than only an empty page.
void ExpectRenders(const RenderCase* begin, const RenderCase* end) {
  for (const RenderCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->text);
    Escaped r = EscapeAndRender(c->text);
    EXPECT_EQ(r.parse_error, "");
    EXPECT_EQ(r.escape_error, "");
    EXPECT_EQ(r.exec_error, "");
    EXPECT_EQ(r.output, c->output);
  }
}

TEST(EscapeTest, ElementTextAndRawText) {
  // An absent value prints nothing through _escape_html, but {{html .Missing}} prints "&lt;no
  // value&gt;": its argument is first printed by _print_args and html then escapes that text. With
  // urlquery two escapers work in turn: "a b&" becomes "a+b%26", and _escape_html then turns the
  // "+" into "&#43;".
  const RenderCase kCases[] = {
      {"<p>{{\"a<b & 'c'\"}}</p>", "<p>a&lt;b &amp; &#39;c&#39;</p>"},
      {"<p>{{.Title}}</p>", "<p></p>"},
      {"{{.}}{{.A.B}}", ""},
      {"{{\"\\\"+>\\x00\"}}", "&#34;&#43;&gt;\xEF\xBF\xBD"},
      {"{{42}} {{1.5}} {{true}}", "42 1.5 true"},
      {"<title>{{\"<b>\"}} < x</title>", "<title>&lt;b&gt; &lt; x</title>"},
      {"<textarea>{{\"</textarea>\"}}</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
      {"<TITLE>a<b</Title>", "<TITLE>a&lt;b</Title>"},
      // The predefined escapers, as the last command.
      {"{{html \"<b>\"}}", "&lt;b&gt;"},
      {"{{\"<b>\" | html}}", "&lt;b&gt;"},
      {"{{\"a b&\" | urlquery}}", "a&#43;b%26"},
      {"{{html .Missing}}", "&lt;no value&gt;"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, RewritesTemplateText) {
  const RenderCase kCases[] = {
      {"a < b", "a &lt; b"},
      {"<!DOCTYPE html>\n<p>x</p>", "<!DOCTYPE html>\n<p>x</p>"},
      {"<!doctype html>", "<!doctype html>"},
      {"a<!-- note -->b", "ab"},
      {"<p>a <!-- x\ny --> <b>c</b></p>", "<p>a  <b>c</b></p>"},
      {"x <", "x &lt;"},
      {"1 <2 <= 3 </ 4", "1 &lt;2 &lt;= 3 &lt;/ 4"},
      {"<a-b:c>x</a-b:c>", "<a-b:c>x</a-b:c>"},
      // Past the tags that one step goes through, each "<" that opens nothing.
      {"<b>a</b> < <i>b</i> <= c", "<b>a</b> &lt; <i>b</i> &lt;= c"},
      {"<p class=\"{{\"x\"}}\">a < b <i>c</i> <</p>", "<p class=\"x\">a &lt; b <i>c</i> &lt;</p>"},
      {"<p><title>a<b</title>c < d", "<p><title>a&lt;b</title>c &lt; d"},
      {"<p>a<!-- x -->b<i>c</i> < d", "<p>ab<i>c</i> &lt; d"},
      // Comments in script and style.
      {"<script>a/* one */b</script>", "<script>a b</script>"},
      {"<script>a/* one\ntwo */b</script>", "<script>a\nb</script>"},
      {"<script>a/* \xE2\x80\xA8 */b</script>", "<script>a\nb</script>"},
      {"<script>a // line\nb</script>", "<script>a \nb</script>"},
      {"<script>#!shebang\nb</script>", "<script>\nb</script>"},
      {"<script>before <!-- beep\nbetween\nbefore-->boop\n</script>",
       "<script>before \nbetween\nbefore\n</script>"},
      {"<script>x = 1 // to the end</script>", "<script>x = 1 </script>"},
      {"<style>a /* c */ b</style>", "<style>a   b</style>"},
      {"<style>p { color: red } // note\r\nq {}</style>",
       "<style>p { color: red } \r\nq {}</style>"},
      // Comments in attribute values stay.
      {"<a onclick=\"f() /* c */\">x</a>", "<a onclick=\"f() /* c */\">x</a>"},
      {"<p style=\"color: red /* c */\">x</p>", "<p style=\"color: red /* c */\">x</p>"},
      // Special tags in script literals.
      {"<script>var a = \"x <script> <!-- </SCRIPT y\"</script>",
       "<script>var a = \"x \\x3Cscript> \\x3C!-- \\x3C/SCRIPT y\"</script>"},
      {"<script>var a = `</script>`, r = /<!--/</script>",
       "<script>var a = `\\x3C/script>`, r = /\\x3C!--/</script>"},
      {"<script>var a = \"1 < 2\"</script>", "<script>var a = \"1 < 2\"</script>"},
      // Script and style content is not HTML text.
      {"<script>if (a < b && c > d) {}</script>", "<script>if (a < b && c > d) {}</script>"},
      {"<style>a > b { }</style>", "<style>a > b { }</style>"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, Attributes) {
  const RenderCase kCases[] = {
      {"<p title=\"{{\"a\\\"b'<&>+\"}}\">", "<p title=\"a&#34;b&#39;&lt;&amp;&gt;&#43;\">"},
      {"<p title='{{\"a\\\"b'\"}}'>", "<p title='a&#34;b&#39;'>"},
      {"<p title={{\"a b\\t=`'\\x00\"}}>", "<p title=a&#32;b&#9;&#61;&#96;&#39;&#xfffd;>"},
      {"<p title={{\"\\n\\v\\f\\r\"}}>", "<p title=&#10;&#11;&#12;&#13;>"},
      {"<p title=\"{{.Missing}}\">", "<p title=\"\">"},
      {"<p title=\"{{html \"<b>\"}}\">", "<p title=\"&lt;b&gt;\">"},
      // Attribute names.
      {"<input {{\"Checked\"}}>", "<input checked>"},
      {"<input {{\"onclick\"}}=\"x\">", "<input ZgotmplZ=\"x\">"},
      {"<input {{\"a-b\"}}>", "<input ZgotmplZ>"},
      {"<input {{\"\"}}>", "<input ZgotmplZ>"},
      {"<input {{.Missing}}>", "<input ZgotmplZ>"},
      {"<input {{\"href\"}}>", "<input ZgotmplZ>"},
      {"<input {{\"style\"}}>", "<input ZgotmplZ>"},
      {"<input a={{\"b\"}} {{\"c\"}}>", "<input a=b c>"},
      {"<input name{{\"x\"}}>", "<input namex>"},
      {"<input checked {{\"id\"}}=\"{{\"v\"}}\">", "<input checked id=\"v\">"},
      // Values in a tag with other attributes, and no-value attributes.
      {"<input disabled title=\"{{\"<\"}}\"><b>{{\"<\"}}</b>",
       "<input disabled title=\"&lt;\"><b>&lt;</b>"},
      {"<br/>{{\"<\"}}", "<br/>&lt;"},
      // Values that end in the text of their tag, one of them longer than 16 bytes.
      {"<p title=\"it's a long title\" class='a\"b'>{{\"<\"}}",
       "<p title=\"it's a long title\" class='a\"b'>&lt;"},
      {"<script TYPE='text/x-template'>{{\"<\"}}</script>",
       "<script TYPE='text/x-template'>&lt;</script>"},
      // Character references are decoded before the value's language is followed.
      {"<a onclick=\"x = &quot;{{\"'\"}}&quot;\">", "<a onclick=\"x = &quot;\\u0027&quot;\">"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, Urls) {
  // What an action gets depends on the part of the URL it lands in. At the start the scheme is
  // checked; "/a/b:c" passes because a slash comes before the colon. Ahead of the query the text
  // is normalized: "%20" stays, while the "%" of "%zz" becomes "%25". After "?" everything
  // reserved is encoded, so "&c=d/" becomes "%26c%3dd%2f". In srcset the value is split at commas
  // and a rejected candidate is replaced whole, with its leading space, hence "1x,#ZgotmplZ,
  // /b.png"; "/c d.png" fails because "d.png" is no size descriptor.
  const RenderCase kCases[] = {
      {"<a href=\"{{\"javascript:alert(1)\"}}\">", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{\"JavaScript:x\"}}\">", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{\"data:text/html,x\"}}\">", "<a href=\"#ZgotmplZ\">"},
      {"<a href=\"{{\"HTTPS://example.com/a b\"}}\">", "<a href=\"HTTPS://example.com/a%20b\">"},
      {"<a href=\"{{\"mailto:x@example.com\"}}\">", "<a href=\"mailto:x@example.com\">"},
      {"<a href=\"{{\"/a/b:c\"}}\">", "<a href=\"/a/b:c\">"},
      {"<a href=\"{{\"a%20b%zz()'\"}}\">", "<a href=\"a%20b%25zz%28%29%27\">"},
      {"<a href='{{\"/x?a=1&b=<2>\"}}'>", "<a href='/x?a=1&amp;b=%3c2%3e'>"},
      {"<a href=\"javascript:{{\"x\"}}\">", "<a href=\"javascript:x\">"},
      {"<a href=\"/search?q={{\"a b&c=d/é\"}}\">", "<a href=\"/search?q=a%20b%26c%3dd%2f%c3%a9\">"},
      {"<a href=\"/p#{{\"x y\"}}\">", "<a href=\"/p#x%20y\">"},
      {"<a href=\"/p/{{\"x?y\"}}\">", "<a href=\"/p/x?y\">"},
      {"<a href=\"/p?q={{\"a b\" | urlquery}}\">", "<a href=\"/p?q=a&#43;b\">"},
      {"<a href={{\"/x y\"}}>", "<a href=/x%20y>"},
      {"<a href=\"{{.Missing}}\">", "<a href=\"\">"},
      {"<img src=\"{{\"javascript:x\"}}\"><form action=\"{{\"vbscript:x\"}}\">",
       "<img src=\"#ZgotmplZ\"><form action=\"#ZgotmplZ\">"},
      {"<div data-url=\"{{\"javascript:x\"}}\" my-uri=\"{{\"javascript:y\"}}\">",
       "<div data-url=\"#ZgotmplZ\" my-uri=\"#ZgotmplZ\">"},
      {"<svg xlink:href=\"{{\"javascript:x\"}}\">", "<svg xlink:href=\"#ZgotmplZ\">"},
      // srcset: each candidate on its own.
      {"<img srcset=\"{{\"/a.png 1x, javascript:x 2x, /b.png 100w, /c d.png\"}}\">",
       "<img srcset=\"/a.png 1x,#ZgotmplZ, /b.png 100w,#ZgotmplZ\">"},
      {"<img srcset=\"{{\"/a(b).png 2x\"}}\">", "<img srcset=\"/a%28b%29.png 2x\">"},
      {"<img srcset=\"{{\"/a.png 1x;\"}}\">", "<img srcset=\"#ZgotmplZ\">"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, Script) {
  // Numbers, booleans and null are printed with a space on both sides so that they cannot merge
  // with neighbouring tokens; string literals need none, as their quotes delimit them. An empty
  // value in a regexp becomes (?:), because "//" would start a comment. In `${ {a: {{1}}} }` the
  // first "}" after the action closes the object and only the second one the substitution, which
  // is why open braces are counted. The split comment leaves one space before the action and one
  // after it; with the space ahead of "//" that makes three.
  const RenderCase kCases[] = {
      {"<script>var x = {{\"a\\\"</script>\"}};</script>",
       "<script>var x = \"a\\\"\\u003c/script\\u003e\";</script>"},
      {"<script>f({{42}}, {{-1}}, {{1.5}}, {{true}}, {{.Missing}})</script>",
       "<script>f( 42 ,  -1 ,  1.5 ,  true ,  null )</script>"},
      {"<script>{{1e21}} {{0.0000001}}</script>", "<script> 1e+21   1e-7 </script>"},
      // JSON strings: each byte of invalid UTF-8 as U+FFFD, the line separators escaped.
      {"<script>x = {{\"\\xff\\xe2\\x80\\u2028\\x00\"}}</script>",
       "<script>x = \"\\ufffd\\ufffd\\ufffd\\u2028\\u0000\"</script>"},
      {"<script>var s = \"{{\"a'\\\"\\n</\\\\\"}}\";</script>",
       "<script>var s = \"a\\u0027\\u0022\\n\\u003c\\/\\\\\";</script>"},
      {"<script>var s = '{{\"\\u2028&+\"}}';</script>",
       "<script>var s = '\\u2028\\u0026\\u002b';</script>"},
      {"<script>var s = `a{{\"`${x}\"}}`;</script>",
       "<script>var s = `a\\u0060\\u0024\\u007bx\\u007d`;</script>"},
      {"<script>var s = `a${ {{\"b\"}} }c{{\"$\"}}`;</script>",
       "<script>var s = `a${ \"b\" }c\\u0024`;</script>"},
      {"<script>var s = `${ {a: {{1}}} }`</script>", "<script>var s = `${ {a:  1 } }`</script>"},
      {"<script>var r = /{{\"a.b*\"}}/;</script>", "<script>var r = /a\\.b\\*/;</script>"},
      {"<script>var r = /{{\"\"}}/;</script>", "<script>var r = /(?:)/;</script>"},
      {"<script>var r = /[/]{{\"x\"}}/;</script>", "<script>var r = /[/]x/;</script>"},
      // Regexp or division, from the token before the slash.
      {"<script>x = a / {{1}}</script>", "<script>x = a /  1 </script>"},
      {"<script>x = {{1}} / {{2}}</script>", "<script>x =  1  /  2 </script>"},
      {"<script>x = (/{{\"a\"}}/)</script>", "<script>x = (/a/)</script>"},
      {"<script>return /{{\"a\"}}/</script>", "<script>return /a/</script>"},
      {"<script>x++ / {{2}}</script>", "<script>x++ /  2 </script>"},
      {"<script>x - /{{\"a\"}}/</script>", "<script>x - /a/</script>"},
      // Comments print nothing.
      // A block comment that an action splits leaves a space per piece.
      {"<script>/* {{\"x\"}} */ // {{\"y\"}}\n</script>", "<script>   \n</script>"},
      // Event handlers and type attributes.
      {"<a onclick=\"f({{\"'x'\"}})\">", "<a onclick=\"f(&#34;&#39;x&#39;&#34;)\">"},
      {"<a onmouseover='f({{\"a\"}})'>", "<a onmouseover='f(&#34;a&#34;)'>"},
      {"<script type=\"text/x-template\"><b>{{\"<\"}}</b></script>",
       "<script type=\"text/x-template\"><b>&lt;</b></script>"},
      {"<script type=\"module\">{{\"<\"}}</script>",
       "<script type=\"module\">\"\\u003c\"</script>"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, Style) {
  // _filter_css_value replaces the whole value with ZgotmplZ instead of escaping parts of it, and
  // it turns down "expression" also when its x is spelled as the CSS escape \78. Inside a CSS
  // string characters are written as hex escapes closed by a space: in "\22 b" the space keeps the
  // hex digit b from being read as part of the escape. A string may hold a URL, so "a:b" is
  // filtered as one and comes out as "#ZgotmplZ".
  const RenderCase kCases[] = {
      {"<style>p { color: {{\"red\"}} }</style>", "<style>p { color: red }</style>"},
      {"<style>p { color: {{\"red;}\"}} }</style>", "<style>p { color: ZgotmplZ }</style>"},
      {"<style>p { w: {{\"expression(x)\"}} }</style>", "<style>p { w: ZgotmplZ }</style>"},
      {"<style>p { w: {{\"e\\\\78pression\"}} }</style>", "<style>p { w: ZgotmplZ }</style>"},
      {"<style>p { w: {{\"a--b\"}} }</style>", "<style>p { w: ZgotmplZ }</style>"},
      {"<style>p { w: {{.Missing}} }</style>", "<style>p { w:  }</style>"},
      {"<style>p { font-family: \"{{\"a\\\"b (c)\"}}\" }</style>",
       "<style>p { font-family: \"a\\22 b \\28 c\\29 \" }</style>"},
      {"<style>p { font-family: \"{{\"a:b\"}}\" }</style>",
       "<style>p { font-family: \"#ZgotmplZ\" }</style>"},
      {"<style>p { background: url({{\"javascript:x\"}}) }</style>",
       "<style>p { background: url(#ZgotmplZ) }</style>"},
      {"<style>p { background: url('/a b.png?{{\"x y\"}}') }</style>",
       "<style>p { background: url('/a b.png?x%20y') }</style>"},
      {"<style>p { background: url(\"{{\"/a(b)\"}}\") }</style>",
       "<style>p { background: url(\"/a%28b%29\") }</style>"},
      {"<style>/* {{\"x\"}} */ // {{\"y\"}}\n</style>", "<style>   \n</style>"},
      {"<p style=\"color: {{\"blue\"}}\">", "<p style=\"color: blue\">"},
      {"<p style=\"color: {{\"<b>\"}}\">", "<p style=\"color: ZgotmplZ\">"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, CommentsPrintNothing) {
  // The action inside the HTML comment still runs, but its pipeline ends in _escape_comment, which
  // yields nothing. The second row is a comment of the template language and not of HTML, and it
  // leaves no text behind either.
  const RenderCase kCases[] = {
      {"a<!-- {{\"x\"}} -->b", "ab"},
      {"<p>{{/* note */}}x</p>", "<p>x</p>"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, BranchesLoopsAndTemplates) {
  // With absent data, if and range take their else branches. The loop over 4 counts 0 to 3:
  // continue skips 1 and break stops at 3, which leaves 0 and 2. The "<" that ends "v" shows that
  // each copy has its text rewritten for its own context: it becomes "&lt;" in element text but
  // stays "<" in the attribute value and in the script. The recursive rows end at run time because
  // the inner call passes false; while escaping, the inner invocation is met before the end
  // context of "r" has been worked out.
  const RenderCase kCases[] = {
      {"{{if .Title}}A{{else}}B{{end}}", "B"},
      {"{{range .Items}}x{{else}}none{{end}}", "none"},
      {"<a href=\"{{if .X}}/a{{else}}/b{{end}}\">", "<a href=\"/b\">"},
      {"<p title={{if .C}}{{\"x\"}}{{end}}>", "<p title=>"},
      {"<p {{if true}}title=\"a\"{{end}}>", "<p title=\"a\">"},
      {"{{range 3}}<b>{{.}}</b>{{end}}", "<b>0</b><b>1</b><b>2</b>"},
      {"{{range $i := 4}}{{if eq $i 1}}{{continue}}{{end}}{{if eq $i 3}}{{break}}{{end}}"
       "<i>{{$i}}</i>{{end}}",
       "<i>0</i><i>2</i>"},
      {"<script>{{range 2}}f({{.}});{{end}}</script>", "<script>f( 0 );f( 1 );</script>"},
      // A template invoked from several contexts.
      {"{{define \"v\"}}{{.}}<{{end}}<p>{{template \"v\" \"a'b\"}}</p>"
       "<p title=\"{{template \"v\" \"a'b\"}}\"></p>"
       "<script>var x = {{template \"v\" \"a'b\"}}</script>",
       "<p>a&#39;b&lt;</p><p title=\"a&#39;b<\"></p><script>var x = \"a'b\"<</script>"},
      {"{{define \"u\"}}{{.}}{{end}}<a href=\"{{template \"u\" \"javascript:x\"}}\">"
       "{{template \"u\" \"<\"}}",
       "<a href=\"#ZgotmplZ\">&lt;"},
      // A template that ends in another context than it starts in, invoked twice from the same
      // one: what follows the second invocation is escaped for where that one ends too.
      {"{{define \"t\"}}<a href=\"{{end}}{{template \"t\"}}{{\"javascript:x\"}}\">"
       "{{template \"t\"}}{{\"javascript:x\"}}\">",
       "<a href=\"#ZgotmplZ\"><a href=\"#ZgotmplZ\">"},
      // The copy of "t" for the query part is first escaped on the range body's second run, a
      // pass that is dropped; the invocation after the range escapes it again, and keeps it.
      {"{{define \"t\"}}x{{end}}<a href=\"{{range 1}}{{template \"t\"}}?{{else}}?{{end}}"
       "{{template \"t\"}}\">",
       "<a href=\"x?x\">"},
      {"{{block \"b\" 2}}<i>{{.}}</i>{{end}}", "<i>2</i>"},
      // Recursion.
      {"{{define \"r\"}}{{if .}}<b>{{.}}</b>{{template \"r\" false}}{{end}}{{end}}"
       "{{template \"r\" 1}}",
       "<b>1</b>"},
      {"{{define \"r\"}}{{if .}}<ul><li>{{.}}{{template \"r\" false}}</li></ul>{{end}}{{end}}"
       "<p title=\"{{template \"r\" 1}}\">",
       "<p title=\"<ul><li>1</li></ul>\">"},
  };
  ExpectRenders(std::begin(kCases), std::end(kCases));
}

TEST(EscapeTest, Failures) {
  struct Case {
    const char* text;
    const char* message;  // A part of the error text.
  };
  // Failures come from following the text, not from running it, so a missing template is reported
  // even under {{if false}}. An unclosed script string swallows the "</script>" behind it, since
  // such a tag inside a literal does not end the element. A break takes the context at its
  // position into the comparison at the end of the loop, hence the failure for "<i". In the brace
  // rows the outer counter is 1 for the "{" after the first "${". In the first of them one branch
  // has "}", which ends the inner substitution and leaves {template literal, braces 1}, while the
  // other stays at {script, braces 1 0}.
  const Case kCases[] = {
      // Ends outside element text.
      {"<script>var x", "ends in a non-text context"},
      {"<!-- open", "ends in a non-text context"},
      {"<p title=\"x", "ends in a non-text context"},
      {"<p", "ends in a non-text context"},
      {"<style>", "ends in a non-text context"},
      {"<textarea>x", "ends in a non-text context"},
      {"<title>", "ends in a non-text context"},
      {"<script>var s = \"{{\"x\"}}</script>", "ends in a non-text context"},
      // Branches that disagree.
      {"{{if .X}}<a href=\"{{end}}", "branches end in different contexts"},
      {"{{if .X}}<script>{{else}}<style>{{end}}</p>", "branches end in different contexts"},
      {"{{with .X}}<p{{end}}", "branches end in different contexts"},
      {"{{range 2}}<p title=\"{{end}}\"", "range loop re-entry"},
      {"{{range 2}}{{if .}}<i{{break}}{{end}}{{end}}", "{{break}} or {{continue}}"},
      // The part of a URL cannot be told.
      {"<a href=\"{{if .X}}/a?{{end}}{{\"b\"}}\">", "part of the URL cannot be told"},
      {"<p style=\"background: url({{if .X}}/a?{{end}}{{\"b\"}})\">", "URL cannot be told"},
      // Ambiguous slash.
      {"<script>{{if .X}}a{{else}}({{end}}/x/</script>", "division or regexp"},
      // Predefined escapers.
      {"{{html \"x\" | print}}", "only as the last command"},
      {"{{urlquery \"x\" | print}}", "only as the last command"},
      {"<p title={{html \"x\"}}>", "unquoted attribute value"},
      // Missing templates.
      {"{{template \"nope\"}}", "no such template \"nope\""},
      {"{{if false}}{{template \"nope\"}}{{end}}", "no such template"},
      {"{{define \"a\"}}{{template \"nope\"}}{{end}}{{template \"a\"}}", "no such template"},
      // Malformed markup.
      {"<a b\"c=\"d\">", "in attribute name"},
      {"<a title=x\"y>", "in unquoted attribute value"},
      {"<a title=x=y>", "in unquoted attribute value"},
      {"<script>var s = \"\\", "unfinished escape sequence"},
      {"<script>var r = /[a/;</script>", "unfinished JS regexp charset"},
      {"{{define \"r\"}}<p {{template \"r\"}}{{end}}{{template \"r\"}}", "in attribute name"},
      {"{{define \"t\"}}<a href=\"{{end}}{{template \"t\"}}\">{{template \"t\"}}",
       "ends in a non-text context"},
      // The counters of open "{" of nested substitutions, outermost first.
      {"<script>`${ {`${ {{if .X}}}{{end}}`}`}</script>",
       "{script template literal, element script, braces 1}, {script, element script, braces 1 0}"},
      {"<script>`${ {`${ {{if .X}}{{else}}{ {{end}}}`} }`</script>",
       "{script, element script, braces 1 0}, {script, element script, braces 1 1}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Escaped r = EscapeAndRender(c.text);
    // A row must parse without error, or a parser message could be mistaken for the failure under
    // test.
    EXPECT_EQ(r.parse_error, "");
    EXPECT_NE(r.escape_error.find(c.message), std::string::npos) << r.escape_error;
    // The file name is the same in every row, also when the fault is in a defined template,
    // because the defines sit in the text parsed as "index.html".
    EXPECT_EQ(r.escape_error.rfind("template: index.html:", 0), 0u) << r.escape_error;
    EXPECT_EQ(r.output, "");
  }
}

TEST(EscapeTest, FailedSetCannotBeExecuted) {
  TemplateSet set;
  // The text starts with "<p>", which needs no function to print. If the set could still be
  // executed, that tag would reach the output even though no function table is passed below, so an
  // empty output shows that nothing of the template ran.
  ASSERT_TRUE(Parse("index.html", "<p>{{.}}<script>", &set).Ok());
  EXPECT_FALSE(Escape(&set, "index.html").Ok());
  std::string output;
  base::Status status =
      Execute(set, "index.html", Value(), [&](std::string_view piece) { output.append(piece); });
  EXPECT_FALSE(status.Ok());
  EXPECT_EQ(output, "");
}

TEST(EscapeTest, ErrorsNameTheLine) {
  Escaped r = EscapeAndRender("<p>\n\n<a href=\"{{if .X}}?{{end}}{{.}}\">");
  EXPECT_EQ(r.escape_error.rfind("template: index.html:3: ", 0), 0u) << r.escape_error;
  r = EscapeAndRender("<p>\n<a b'c>");
  EXPECT_EQ(r.escape_error.rfind("template: index.html:2: ", 0), 0u) << r.escape_error;
  r = EscapeAndRender("<p>\n<script>\nvar x");
  EXPECT_EQ(r.escape_error.rfind("template: index.html:3: ", 0), 0u) << r.escape_error;
  // A failure in a value whose attribute name, "=" and first byte are taken in one step.
  r = EscapeAndRender("<p>\n<a\ntitle=x\"y>");
  EXPECT_EQ(r.escape_error.rfind("template: index.html:3: ", 0), 0u) << r.escape_error;
  // A failure after tags that one step passes through is placed where its own transition
  // starts: before the white space ahead of the name.
  r = EscapeAndRender("<p>\n<b>x</b>\n<a\n b\"c>");
  EXPECT_EQ(r.escape_error.rfind("template: index.html:3: ", 0), 0u) << r.escape_error;
}

TEST(EscapeTest, BoundsTemplateLiteralNesting) {
  // Builds a script with `levels` template literals, each inside the substitution of the one
  // around it. For 2 levels the script holds `${`${}`}`: all openings come first, then as many
  // closings, so the text is balanced and only its depth can make it fail.
  auto nested = [](int levels) {
    std::string text = "<script>";
    for (int i = 0; i < levels; ++i) text += "`${";
    for (int i = 0; i < levels; ++i) text += "}`";
    return text + "</script>";
  };
  // 32 open substitutions are the most the escaper follows; the pair of checks pins the limit from
  // both sides.
  EXPECT_EQ(EscapeAndRender(nested(32)).escape_error, "");
  EXPECT_NE(EscapeAndRender(nested(33)).escape_error.find("substitutions nest too deep"),
            std::string::npos);
}

TEST(EscapeTest, ExecutionErrorKeepsWhatWasWritten) {
  // Indexing the absent value fails only at run time, so Escape succeeds first. The paragraph
  // before the action has gone to the sink by then, and the one after it is never reached.
  Escaped r = EscapeAndRender("<p>before</p>{{index . 1}}<p>after</p>");
  EXPECT_EQ(r.escape_error, "");
  EXPECT_NE(r.exec_error, "");
  EXPECT_EQ(r.output, "<p>before</p>");
}

// The functions appended to each action, apart from what they print.
TEST(EscapeTest, PicksEscapersByContext) {
  // The expected text is a printed node, so a row checks which functions were added and in what
  // order, even where two choices would print the same page.
  struct Case {
    const char* text;
    const char* pipeline;  // The first action as printed after escaping.
  };
  // Functions are appended from the inside out: a URL in an attribute is filtered, then
  // normalized, then escaped for the attribute. A predefined escaper takes the place of the one it
  // covers: html stands in for _escape_attr in a quoted value, and urlquery for _normalize_url,
  // with _filter_url put ahead of it. A call with arguments, as in {{html .X}}, is split into
  // _print_args .X | html so that the escaper is a command of its own. An assignment prints
  // nothing and stays as it was.
  const Case kCases[] = {
      {"{{.X}}", "{{.X | _escape_html}}"},
      {"<title>{{.X}}", "{{.X | _escape_rcdata}}"},
      {"<p title=\"{{.X}}\">", "{{.X | _escape_attr}}"},
      {"<p title={{.X}}>", "{{.X | _escape_unquoted_attr}}"},
      {"<p {{.X}}>", "{{.X | _filter_attr_name}}"},
      {"<p title {{.X}}>", "{{.X | _filter_attr_name}}"},
      {"<a href=\"{{.X}}\">", "{{.X | _filter_url | _normalize_url | _escape_attr}}"},
      {"<a href=\"/a{{.X}}\">", "{{.X | _normalize_url | _escape_attr}}"},
      {"<a href=\"/a?b={{.X}}\">", "{{.X | _escape_url | _escape_attr}}"},
      {"<a href=\"{{.X | urlquery}}\">", "{{.X | _filter_url | urlquery | _escape_attr}}"},
      {"<a href=\"?{{urlquery .X}}\">", "{{_print_args .X | urlquery | _escape_attr}}"},
      {"<img srcset=\"{{.X}}\">", "{{.X | _escape_srcset | _escape_attr}}"},
      // Attribute names are classified in any letter case.
      {"<a HREF=\"{{.X}}\">", "{{.X | _filter_url | _normalize_url | _escape_attr}}"},
      {"<a onClick={{.X}}>", "{{.X | _escape_js_value | _escape_unquoted_attr}}"},
      {"<p Data-Url=\"{{.X}}\">", "{{.X | _filter_url | _normalize_url | _escape_attr}}"},
      {"<script>{{.X}}", "{{.X | _escape_js_value}}"},
      {"<script>'{{.X}}", "{{.X | _escape_js_string}}"},
      {"<script>`{{.X}}", "{{.X | _escape_js_template}}"},
      {"<script>/{{.X}}", "{{.X | _escape_js_regexp}}"},
      {"<script>/*{{.X}}", "{{.X | _escape_comment}}"},
      {"<a onclick={{.X}}>", "{{.X | _escape_js_value | _escape_unquoted_attr}}"},
      {"<style>{{.X}}", "{{.X | _filter_css_value}}"},
      {"<style>a{font:'{{.X}}", "{{.X | _filter_url | _escape_css}}"},
      {"<style>a{b:url({{.X}}", "{{.X | _filter_url | _normalize_url}}"},
      {"<!--{{.X}}", "{{.X | _escape_comment}}"},
      {"{{html .X}}", "{{_print_args .X | html}}"},
      {"{{.X | html}}", "{{.X | html}}"},
      {"<p title=\"{{.X | html}}\">", "{{.X | html}}"},
      {"{{.X | urlquery}}", "{{.X | urlquery | _escape_html}}"},
      {"{{$x := .X}}", "{{$x := .X}}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Most texts stop inside a tag or element: the first closing that makes them end in element
    // text lets the escape succeed.
    std::string text = c.text;
    // Stays empty if no tail lets the escape succeed or no action is found, and the comparison at
    // the end then fails.
    std::string found;
    // Tails come after the action, so they cannot change the context in which it is escaped; they
    // only bring the text back to element text.
    for (const char* tail :
         {"", "\">", ">", "'}</style>", ")}</style>", "*/</script>", "'</script>", "`</script>",
          "/</script>", "</script>", "</style>", "</title>", "-->"}) {
      // A new set is needed for each tail, because a failed Escape empties the set it was given.
      TemplateSet attempt;
      ASSERT_TRUE(Parse("index.html", text + tail, &attempt).Ok());
      if (!Escape(&attempt, "index.html").Ok()) continue;
      // Looks only at the top level of the template, which is enough because each row has its
      // action there and not inside a control structure.
      for (const Node* node : attempt.Find("index.html")->root->nodes) {
        if (node->type == NodeType::kAction) {
          found = node->String();
          break;
        }
      }
      // Leaves the loop over the tails once an escape has succeeded, whether or not an action was
      // found.
      break;
    }
    EXPECT_EQ(found, c.pipeline);
  }
}

TEST(EscapeTest, CopiesTemplatesPerContext) {
  TemplateSet set;
  ASSERT_TRUE(Parse("index.html",
                    "{{define \"t\"}}{{.}}{{end}}{{template \"t\"}}<p title=\"{{template \"t\"}}\">"
                    "<p title=\"{{template \"t\"}}\">",
                    &set)
                  .Ok());
  ASSERT_TRUE(Escape(&set, "index.html").Ok());
  // "index.html", "t" and one copy of "t" for the attribute value.
  ASSERT_EQ(set.trees.size(), 3u);
  // Names of the invoked templates in document order, read after Escape has renamed the
  // invocations.
  std::vector<std::string> called;
  for (const Node* node : set.Find("index.html")->root->nodes) {
    if (node->type == NodeType::kTemplate) {
      called.emplace_back(static_cast<const TemplateNode&>(*node).name);
    }
  }
  ASSERT_EQ(called.size(), 3u);
  // The invocation in element text keeps the original name. The two in attribute values start in
  // the same context, so they share one renamed copy instead of getting one each.
  EXPECT_EQ(called[0], "t");
  EXPECT_NE(called[1], "t");
  EXPECT_EQ(called[1], called[2]);
  const Tree* copy = set.Find(called[1]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->root->String(), "{{. | _escape_attr}}");
  // The original must keep its element-text escaping: the copy for the attribute has its own
  // nodes, and editing them may not show through here.
  EXPECT_EQ(set.Find("t")->root->String(), "{{. | _escape_html}}");
}

TEST(EscapeTest, EscapesEveryActionOfALargeTemplate) {
  // More actions than a page of ordinary size has: Commit then keeps the nodes it has edited in
  // a set on the heap.
  std::string text;
  std::string escaped;
  // Each round adds two actions in different contexts, 400 in all. The <p> tags are never closed,
  // which is no error: the escaper follows contexts and does not match start tags with end tags.
  for (int i = 0; i < 200; ++i) {
    text += "<p title=\"{{.}}\">{{.}}";
    escaped += "<p title=\"{{. | _escape_attr}}\">{{. | _escape_html}}";
  }
  TemplateSet set;
  ASSERT_TRUE(Parse("index.html", text, &set).Ok());
  ASSERT_TRUE(Escape(&set, "index.html").Ok());
  EXPECT_EQ(set.Find("index.html")->root->String(), escaped);
}

TEST(EscapeFunctionsTest, FilterUrl) {
  struct Case {
    const char* url;
    bool safe;
  };
  // A colon with no slash before it ends a scheme, and only http, https and mailto pass, in any
  // letter case. "a/b:c" passes because the slash comes first; "?a:b" fails because "?a" is taken
  // as the scheme; " javascript:x" fails because the leading space belongs to the scheme and is
  // not trimmed.
  const Case kCases[] = {
      {"", true},
      {"/a", true},
      {"a/b:c", true},
      {"http://x", true},
      {"HTTPS://x", true},
      {"MailTo:a@b", true},
      {"javascript:x", false},
      {"ftp://x", false},
      {"data:x", false},
      {" javascript:x", false},
      {"#x", true},
      {"?a:b", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsSafeUrl(c.url), c.safe);
  }
}

TEST(EscapeFunctionsTest, Text) {
  // Plain function pointers call the text functions without a template, so bytes such as invalid
  // UTF-8 reach them exactly as written.
  struct Case {
    std::string (*fn)(std::string_view);
    const char* in;
    const char* out;
  };
  // The row "(x) 'a\"" shows when a CSS escape gets a closing space. "(" becomes \28 with none, as
  // x is no hex digit. ")" becomes \29 plus a space, because a space follows and would otherwise
  // be taken as the end of the escape; with the original space that makes two. "'" gets one before
  // the hex digit a, and the final quote gets one because what comes next is not known.
  const Case kCases[] = {
      {EscapeHtmlText, "<a href=\"x\">&'+", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&#43;"},
      {EscapeUnquotedAttrText, "a b=c`", "a&#32;b&#61;c&#96;"},
      {FilterAttrNameText, "ID", "id"},
      {FilterAttrNameText, "data-x", "ZgotmplZ"},
      {FilterAttrNameText, "onload", "ZgotmplZ"},
      {EscapeSrcsetText, "a.png, b.png 2x", "a.png, b.png 2x"},
      {EscapeJsRegexpText, "a|b(c)?[d]^$", "a\\|b\\(c\\)\\?\\[d\\]\\^\\$"},
      {EscapeJsStringText, "\x01\\", "\\u0001\\\\"},
      {FilterCssValueText, "10px", "10px"},
      {FilterCssValueText, "-moz-binding", "-moz-binding"},
      {FilterCssValueText, "x:mozbinding", "ZgotmplZ"},
      {EscapeCssText, "a\\b", "a\\\\b"},
      {EscapeCssText, "<a", "\\3c a"},
      {EscapeCssText, "(x) 'a\"", "\\28x\\29  \\27 a\\22 "},
      // Only whole U+2028 and U+2029 are escaped among the non-ASCII bytes, valid or not.
      {EscapeJsStringText, "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80x\xFF\xC3\xA9",
       "\\u2028\\u2029\xE2\x80x\xFF\xC3\xA9"},
      {EscapeJsTemplateText, "${a}\\", "\\u0024\\u007ba\\u007d\\\\"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.fn(c.in), c.out);
  }
}

// Attribute kinds by name, the known names and the rules for the others.
TEST(ContextTest, AttrContentOf) {
  struct Case {
    const char* name;
    AttrContent content;
  };
  // The names are given in lower case. A "data-" or namespace prefix is dropped and the rest is
  // looked up, so "data-style" is CSS and "svg:class" is plain, while the prefix "xmlns" makes the
  // value a URL whatever follows. Names not known by themselves go by their text: a leading "on"
  // means script, and "uri" or "url" within the name means a URL. "hrefs" matches nothing and is
  // plain, so known names must match in full.
  const Case kCases[] = {
      {"href", AttrContent::kUrl},
      {"accept", AttrContent::kPlain},
      {"accept-charset", AttrContent::kUnsafe},
      {"xmlns", AttrContent::kUrl},
      {"srcdoc", AttrContent::kHtml},
      {"srcset", AttrContent::kSrcset},
      {"style", AttrContent::kCss},
      {"type", AttrContent::kUnsafe},
      {"class", AttrContent::kPlain},
      {"contenteditable", AttrContent::kPlain},
      {"data-style", AttrContent::kCss},
      {"data-", AttrContent::kPlain},
      {"xmlns:svg", AttrContent::kUrl},
      {"xlink:href", AttrContent::kUrl},
      {"svg:class", AttrContent::kPlain},
      {"x:", AttrContent::kPlain},
      {"onload", AttrContent::kJs},
      {"on", AttrContent::kJs},
      {"my-uri", AttrContent::kUrl},
      {"imgurl", AttrContent::kUrl},
      {"hrefs", AttrContent::kPlain},
      {"", AttrContent::kPlain},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AttrContentOf(c.name), c.content);
  }
}

// Deep chains of invocations in changing contexts fail cleanly in a small stack.
TEST(EscapeTest, BoundsDepthOnSmallStack) {
  std::string text;
  // Each link nests range, if and with, one level each, around an invocation that counts two. That
  // is 5 levels per link, so the cap of 40 is reached after about 8 of the 500 links.
  for (int i = 0; i < 500; ++i) {
    text += "{{define \"t" + std::to_string(i) + "\"}}{{range .}}{{if .}}{{with .}}{{template \"t" +
            std::to_string(i + 1) + "\" .}}{{end}}{{end}}{{end}}{{end}}";
  }
  // The last template ends the chain, so depth is the only thing wrong with it. The first template
  // is invoked from an attribute value, from element text and from a script, contexts that would
  // each need their own copies of the chain.
  text +=
      "{{define \"t500\"}}{{.}}{{end}}<p title=\"{{template \"t0\"}}\">{{template \"t0\"}}"
      "<script>{{template \"t0\"}}</script>";
  // Carries the text into the thread and the error back, so that the checks run in the test's own
  // thread.
  struct Job {
    std::string text;
    std::string error;
  } job{text, ""};
  // Captures nothing, which lets the lambda convert to the function pointer that pthread_create
  // takes; the job therefore comes in through the argument. Parse runs here too, so it also has to
  // fit in the small stack.
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    TemplateSet set;
    if (!Parse("index.html", j->text, &set).Ok()) {
      j->error = "parse failed";
      return nullptr;
    }
    j->error = Escape(&set, "index.html").Message();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kStack = 1024 * 1024;  // Sanitizer frames are many times larger.
#else
  // At about 1.3 KiB a level, 40 levels take some 52 KiB, which leaves a little of the 64 KiB for
  // the thread's other frames. Raising kMaxEscapeDepth or the size of a level can overflow this
  // stack, and the test would then crash instead of failing a check.
  constexpr size_t kStack = 64 * 1024;
#endif
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // The job lives on this function's stack and the thread writes to it, so the join must come
  // before job.error is read and before the function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_NE(job.error.find("nest too deep"), std::string::npos) << job.error;
}

TEST(EscapeTest, SitePage) {
  // SITESERVER_PAGE is a macro that has to expand to the path of the page template; the check on
  // the next line stops the test if the file cannot be opened.
  std::ifstream file(SITESERVER_PAGE);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  // The page gets the absent value like the other templates here, so the strings looked for below
  // must appear without any data being supplied.
  Escaped r = EscapeAndRender(text.str());
  EXPECT_EQ(r.parse_error, "");
  EXPECT_EQ(r.escape_error, "");
  EXPECT_EQ(r.exec_error, "");
  EXPECT_EQ(r.output.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(r.output.find("<li class=\"nav-item active\">Home</li>"), std::string::npos);
  EXPECT_NE(r.output.find("Text such as &lt;b&gt; &amp; &#34;quotes&#34; is shown as written."),
            std::string::npos);
  EXPECT_NE(r.output.find("<a class=\"page\" href=\"/search?page=4\">Page 4</a>"),
            std::string::npos);
  // "no value" is what an absent value prints as when it reaches a predefined escaper, as {{html
  // .Missing}} does, so finding it would mean that a missing field shows on the page.
  EXPECT_EQ(r.output.find("no value"), std::string::npos);
  // The closing tag shows that the page was printed to its end.
  EXPECT_NE(r.output.find("</html>"), std::string::npos);
}

}  // namespace
}  // namespace templating
