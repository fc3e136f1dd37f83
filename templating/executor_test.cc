/*
 * Runs templates and checks what they write and the error they end in, mostly as tables of
 * template text beside the expected result. The tables go through Render, which parses and
 * executes one text. Tests that need functions, a writer or a set of their own fill a TemplateSet
 * and call Execute directly, two of them after appending commands to the parsed tree. Two more put
 * Render on a thread with a 64 KiB stack, where recursion in step with the template's nesting
 * would overflow. Value's string handling and FunctionTable's lookup are tested without a
 * template, and the last test renders a page read from disk. The tests share no state, so they may
 * run in any order.
 */
#include "templating/executor.h"

#include <pthread.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <string>

#include "templating/format.h"
#include "templating/parser.h"
#include "templating/test_util.h"

namespace templating {
namespace {

// Renders `text`, which must parse, and checks the error it ends in (empty for none) and what it
// wrote before.
void ExpectParsedAndRendered(const std::string& text, std::string_view error,
                             std::string_view output) {
  // The callers pass whole tables through this function, so a failure below would show the same
  // line for each case; the trace adds the template text that tells them apart.
  SCOPED_TRACE(text);
  const Rendered r = Render(text);
  // Execution errors are what the callers mean to check, and a text the parser rejects never gets
  // that far. The check doesn't return early, so that the error and the output are still compared
  // and a failure prints them too.
  EXPECT_TRUE(r.parsed);
  EXPECT_EQ(r.error, error);
  EXPECT_EQ(r.output, output);
}

// Every pairing of a string of its own, a borrowed string and a value of another kind, through
// copies, moves and assignments: each ends with the text (or kind) it was given, and none frees
// or keeps what it should not (the sanitizer build checks the latter).
TEST(ValueTest, OwnedAndBorrowedStringsSurviveCopiesMovesAndAssignments) {
  // Forty characters are more than the common std::string implementations keep inline, so both
  // texts live on the heap, where a sanitizer notices a read after a free. They are declared
  // before the values below and so outlive them, which the borrowed ones rely on.
  const std::string long_text(40, 'o');
  const std::string borrowed_text(40, 'b');
  // The case numbers are the indexes of expected[] below: 0 owns its text, 1 borrows it, 2 holds
  // no string. A new kind needs an entry there and a higher bound in both loops.
  const auto make = [&](int which) {
    switch (which) {
      case 0:
        return Value::String(long_text);
      case 1:
        return Value::BorrowedString(borrowed_text);
      default:
        return Value::Int(7);
    }
  };
  // Reduces a value to one comparable string: its text, or "int" for whatever is not a string. The
  // number itself is not looked at, so a 7 that turned into another number would go unnoticed
  // here.
  const auto text_of = [](const Value& v) {
    return v.kind() == Value::Kind::kString ? std::string(v.AsString()) : std::string("int");
  };
  const std::string expected[] = {long_text, borrowed_text, "int"};
  for (int from = 0; from < 3; ++from) {
    SCOPED_TRACE(from);
    Value source = make(from);
    Value copy(source);
    EXPECT_EQ(text_of(copy), expected[from]);
    // `copy` is not read again after this move. The source is compared afterwards, since neither
    // copying it nor moving from its copy may disturb the text it holds.
    Value moved(std::move(copy));
    EXPECT_EQ(text_of(moved), expected[from]);
    EXPECT_EQ(text_of(source), expected[from]);
    // The target starts out as each kind in turn, because assignment must also let go of what the
    // target held: an owned text has to be freed, a borrowed one must not be. With the outer loop
    // that makes nine pairings, each done once by copy and once by move.
    for (int to = 0; to < 3; ++to) {
      SCOPED_TRACE(to);
      Value assigned = make(to);
      assigned = source;
      EXPECT_EQ(text_of(assigned), expected[from]);
      Value move_assigned = make(to);
      // Moving from a value made for the purpose leaves `source` intact for the next round of the
      // loop.
      Value temporary = make(from);
      move_assigned = std::move(temporary);
      EXPECT_EQ(text_of(move_assigned), expected[from]);
    }
    Value set = make(from);
    // SetString replaces whatever the value held, so it too is tried on all three kinds: over an
    // owned string, over a borrowed one and over an integer.
    set.SetString(long_text);
    EXPECT_EQ(text_of(set), long_text);
    Value self = make(from);
    // Assigning through a reference makes source and target the same object without writing `self
    // = self`, which compilers may warn about. An assignment that freed the old text before
    // copying the new one would read freed memory here.
    const Value& alias = self;
    self = alias;
    EXPECT_EQ(text_of(self), expected[from]);
  }
  Value borrowed = Value::BorrowedString(borrowed_text);
  EXPECT_TRUE(borrowed.Truth());
  EXPECT_EQ(borrowed.AsString(), borrowed_text);
  EXPECT_FALSE(Value::BorrowedString("").Truth());
}

// The templates run without data, so dot and $ are absent until a with, a range or a template
// invocation sets them. What an absent value looks like depends on who prints it: an action writes
// <no value>, print and %v write <nil>, and html gives the escaped form of <no value>.
TEST(ExecuteTest, ProducesOutput) {
  // The order of output shows which variable a name reaches. `{{$x := 1}}{{if true}}{{$x :=
  // 2}}{{$x}}{{end}}{{$x}}` gives 21, because := in the if declares a second $x that ends with its
  // scope. With = in its place the outer $x changes, and it still reads 2 after the end.
  struct Case {
    // Two layers of escapes apply. A doubled backslash reaches the template as a single one and is
    // decoded by the template's own string syntax, or kept as it is between backquotes; a single
    // \n is a real line break in the template text. So `\"a\\tb\\n\"` arrives as a quoted string
    // with two escapes and prints a tab and a line feed.
    const char* text;
    // Compared byte for byte, blanks included. In `%[3]*.[2]*[1]f` with 12.0, 2 and 6, for
    // example, the width 6 comes from the third operand, the precision 2 from the second and the
    // number from the first, which gives 12.00 with one blank before it.
    const char* output;
  };
  // Two cases worth tracing. In `1 | print 2 | printf "%v|%v" 3` the piped value goes last at each
  // stage: print gets 2 and 1 and returns "2 1", then printf gets 3 and "2 1", giving 3|2 1. The
  // template "n" called with 1 writes 1, then calls itself with the length of `print 1 0`; that
  // text is "1 0", with a blank between two operands that are not strings, so the length is 3. It
  // writes 3 and stops, as 3 is not less than 3.
  const Case kCases[] = {
      // Text, comments, trim markers.
      {"hello", "hello"},
      {"", ""},
      {"a{{/* note */}}b", "ab"},
      {"a {{- /* note */ -}} b", "ab"},
      {"a{{/* line one\nline two */}}b", "ab"},
      {"x  \n\t{{- 1 -}}\r\n  y", "x1y"},
      {"x {{- 1}} y", "x1 y"},
      {"x {{1 -}} y", "x 1y"},
      {"{{- 3 -}}", "3"},
      {"x {{-3}}", "x -3"},
      // The absent value and fields on it.
      {"{{.}}", "<no value>"},
      {"{{$}}", "<no value>"},
      {"{{.Title}}", "<no value>"},
      {"{{.A.B.C}}", "<no value>"},
      {"{{$.A}}", "<no value>"},
      {"{{(.A).B}}", "<no value>"},
      {"{{.Method 1 2}}", "<no value>"},
      {"{{if .Missing}}yes{{else}}no{{end}}", "no"},
      {"{{range .Items}}x{{else}}none{{end}}", "none"},
      {"{{with .User}}hi{{else}}anonymous{{end}}", "anonymous"},
      // Literals.
      {"{{\"a\\tb\\n\"}}", "a\tb\n"},
      {"{{\"\\x41\\u00e9\\U0001F600\\101\\\"\\\\\"}}",
       "A\xC3\xA9\xF0\x9F\x98\x80"
       "A\"\\"},
      {"{{`raw \\n string`}}", "raw \\n string"},
      {"{{'a'}} {{'\\n'}} {{'\\x41'}} {{'\\u00e9'}} {{'\\''}}", "97 10 65 233 39"},
      {"{{42}} {{-7}} {{+7}} {{0x1F}} {{0X1f}} {{0o17}} {{0O17}} {{017}} {{0b101}} {{0B11}}",
       "42 -7 7 31 31 15 15 15 5 3"},
      {"{{1_000_000}} {{0x_FF}} {{0b1_0}}", "1000000 255 2"},
      {"{{1.5}} {{1e3}} {{1.5e-3}} {{.25}} {{0x1p-2}} {{0x1.8p1}} {{1_0.5}}",
       "1.5 1000 0.0015 0.25 0.25 3 10.5"},
      {"{{1e21}} {{123456789.0}} {{0.00001}}", "1e+21 1.23456789e+08 1e-05"},
      {"{{2i}} {{1+2i}} {{1.5-0.5i}} {{0i}}", "(0+2i) (1+2i) (1.5-0.5i) (0+0i)"},
      {"{{true}} {{false}}", "true false"},
      {"{{printf \"%v\" nil}}", "<nil>"},
      // Variables and scopes.
      {"{{$x := 1}}{{$x}}", "1"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{if $x := 5}}{{$x}}{{else}}{{$x}}{{end}}", "5"},
      {"{{with $x := \"v\"}}{{$x}}{{.}}{{end}}", "vv"},
      {"{{$x := \"a\"}}{{range 2}}{{$x}}{{$x = \"b\"}}{{end}}{{$x}}", "abb"},
      {"{{$}}{{with 5}}{{$}}{{.}}{{end}}", "<no value><no value>5"},
      {"{{define \"t\"}}{{$}}{{$x := 9}}{{$x}}{{end}}{{$x := 1}}{{template \"t\" 5}}{{$x}}", "591"},
      // A declaration that and/or leaves unevaluated shifts the variables declared after it.
      {"{{$x := 1}}{{and false ($y := 2)}}{{$z := 3}}{{$z}}{{$x}}", "false31"},
      // So does an assignment, which the parser counts as a declaration: the slot of $y lies past
      // the variables, or holds $z.
      {"{{$x := 1}}{{$x = 2}}{{$y := 3}}{{$y}}{{$x}}", "32"},
      {"{{$x := 1}}{{$x = 2}}{{$y := 3}}{{$z := 4}}{{$y}}{{$z}}", "34"},
      // if, else if, with, else with.
      {"{{if 1}}a{{end}}", "a"},
      {"{{if 0}}a{{else if \"\"}}b{{else if 2.5}}c{{else}}d{{end}}", "c"},
      {"{{if false}}a{{else if false}}b{{else}}d{{end}}", "d"},
      {"{{with 0}}a{{else with \"x\"}}{{.}}{{else}}c{{end}}", "x"},
      {"{{if $x := 0}}a{{else if $x}}b{{else if $y := 1}}{{$x}}{{$y}}{{end}}"
       "{{if 0}}{{else}}{{with 2}}{{.}}{{end}}{{end}}",
       "012"},
      {"{{with \"\"}}a{{else}}b{{.}}{{end}}", "b<no value>"},
      {"{{if 0i}}a{{else}}b{{end}}{{if 1i}}c{{end}}", "bc"},
      // range over integers, break and continue.
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range $v := 3}}{{$v}},{{end}}", "0,1,2,"},
      {"{{range $i, $v := 3}}{{$i}}{{$v}} {{end}}", "00 11 22 "},
      {"{{range $i, $v := 2}}{{$v = print \"s\" $i}}{{$i}}{{$v}}{{end}}", "0s01s1"},
      // range assigning variables declared before it, which keep the last element.
      {"{{$i := 9}}{{$v := \"x\"}}{{range $i, $v = 2}}{{$i}}{{$v}}{{.}} {{end}}{{$i}}{{$v}}",
       "000 111 11"},
      {"{{range 0}}x{{else}}empty{{end}}", "empty"},
      {"{{range -2}}x{{else}}empty{{end}}", "empty"},
      {"{{range 10}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "012"},
      {"{{range 5}}{{if eq . 1 3}}{{continue}}{{end}}{{.}}{{end}}", "024"},
      {"{{range 3}}{{range 3}}{{if eq . 1}}{{break}}{{end}}{{.}}{{end}}|{{end}}", "0|0|0|"},
      {"{{range $i := 3}}{{range 2}}{{if eq $i 1}}{{continue}}{{end}}{{$i}}{{end}}{{end}}", "0022"},
      {"{{range 2}}{{with 1}}{{break}}{{end}}x{{end}}y", "y"},
      {"{{$n := 0}}{{range 4}}{{$n = .}}{{end}}{{$n}}", "3"},
      // define, template, block.
      {"{{define \"t\"}}[{{.}}]{{end}}{{template \"t\"}}{{template \"t\" 5}}", "[<no value>][5]"},
      {"{{template \"t\" \"x\"}}{{define \"t\"}}<{{$}}>{{end}}", "<x>"},
      {"{{block \"b\" 7}}({{.}}){{end}}", "(7)"},
      {"{{define \"n\"}}{{.}}{{if lt . 3}}{{template \"n\" (len (print . 0))}}{{end}}{{end}}"
       "{{template \"n\" 1}}",
       "13"},
      {"{{define \"e\"}}{{end}}{{template \"e\"}}ok", "ok"},
      // Two templates invoked in turn, each from two places.
      {"{{define \"a1cx\"}}1{{end}}{{define \"a2cx\"}}2{{end}}{{template \"a1cx\"}}"
       "{{template \"a2cx\"}}{{template \"a1cx\"}}{{template \"a2cx\"}}",
       "1212"},
      // The same two invoked in a loop.
      {"{{define \"a1cx\"}}1{{end}}{{define \"a2cx\"}}2{{end}}"
       "{{range 2}}{{template \"a1cx\"}}{{template \"a2cx\"}}{{template \"a2cx\"}}{{end}}",
       "122122"},
      // Pipelines and parentheses.
      {"{{\"x\" | printf \"%s-%s\" \"y\"}}", "y-x"},
      {"{{1 | print 2 | printf \"%v|%v\" 3}}", "3|2 1"},
      {"{{(print \"a\" \"b\") | len}}", "2"},
      {"{{(1)}}", "1"},
      {"{{$x := (len \"abc\")}}{{$x}}", "3"},
      // Boolean functions.
      {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" 3}} {{or 0 \"\"}} {{not 0}} {{not \"a\"}}",
       "0 2 3  true false"},
      {"{{and 0 (index nil 1)}} {{or 1 (index nil 1)}}", "0 1"},
      {"{{and .A .B}}|{{or .A}}|{{and nil}}", "<no value>|<no value>|<no value>"},
      {"{{1 | and 2}} {{0 | or 0}}", "1 0"},
      // Comparisons.
      {"{{eq 1 1}} {{eq 1 2}} {{eq 1 2 3 1}} {{eq \"a\" \"a\"}} {{eq 1.5 1.5}} {{eq true true}}",
       "true false true true true true"},
      {"{{eq .A .B}} {{eq .A nil}} {{eq .A 1}} {{ne .A 1}}", "true true false true"},
      // A condition comparing one value with several constants stops at the first equal one.
      {"{{if eq (print 5) \"3\" \"5\"}}y{{end}}{{if eq \"b\" \"a\" \"c\"}}y{{else}}n{{end}}"
       "{{$x := 2}}{{if eq 2 1 $x \"a\"}}y{{end}}{{if eq (index \"a\" 0) 97 \"a\"}}y{{end}}",
       "ynyy"},
      // One integer printed, compared as its text with constants alone or among other operands.
      {"{{$n := -12}}{{if eq (print $n) \"12\" \"-12\"}}y{{end}}"
       "{{if eq (print $n) \"-1\" \"12\"}}y{{else}}n{{end}}"
       "{{if eq (print 7) \"6\" (print 7)}}y{{end}}"
       "{{if eq (print 7) \"6\" (print 8)}}y{{else}}n{{end}}"
       "{{if eq (print 1.5) \"1\" \"1.5\"}}y{{end}}{{if eq (print $n 1) \"-12 1\" \"0\"}}y{{end}}",
       "ynynyy"},
      {"{{eq (index \"a\" 0) 97}} {{lt (index \"a\" 0) 98}} {{eq 2i 2i}}", "true true true"},
      {"{{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt 3 2}} {{ge 2 3}} {{lt \"a\" \"b\"}} {{lt 1.5 2.5}}",
       "true true true true false true true"},
      // Integers at the edge of each relation, and as the previous command's value.
      {"{{ne 2 2}} {{lt 2 2}} {{le 3 2}} {{gt 2 2}} {{ge 2 2}} {{ge -1 -2}} {{1 | lt 2}}",
       "false false false false true true false"},
      // A variable compared is read before the other operand changes it.
      {"{{$x := 1}}{{eq $x ($x = 2)}} {{$x}} {{$x = 3}}{{lt $x ($y := 4)}} {{. | eq .}}",
       "false 2 true true"},
      // len, index, slice.
      {"{{len \"héllo\"}} {{index \"abc\" 1}} {{printf \"%c\" (index \"abc\" 2)}}", "6 98 c"},
      {"{{index \"abc\"}} {{slice \"abcdef\" 1 3}} {{slice \"abc\" 1}} {{slice \"abc\"}}",
       "abc bc bc abc"},
      {"{{slice \"abc\" 3}}|{{slice \"abc\" 0 0}}|{{slice \"abc\" 3 3}}", "||"},
      // print, println, printf.
      {"{{print 1 2 \"a\" 3 \"b\" \"c\" 4.5 true}}", "1 2a3bc4.5 true"},
      {"{{print}}|{{print nil 1}}|{{print .A}}", "|<nil> 1|<nil>"},
      {"{{println 1 \"a\" 2}}", "1 a 2\n"},
      {"{{printf \"%d %5d %-5d| %05d %+d %x %X %o %O %b %#x %#o %#b\" 42 42 42 -42 42 255 255 8 8 "
       "5 255 8 5}}",
       "42    42 42   | -0042 +42 ff FF 10 0o10 101 0xff 010 0b101"},
      {"{{printf \"%c %q %U %#U %q\" 65 65 0x1F600 0x1F600 \"a\\\"b\\n\"}}",
       "A 'A' U+1F600 U+1F600 '\xF0\x9F\x98\x80' \"a\\\"b\\n\""},
      {"{{printf \"%s|%10s|%-10s|%.2s|%x|%X|% x|%q|%#q\" \"hi\" \"hi\" \"hi\" \"hello\" \"hi\" "
       "\"hi\" \"hi\" \"hi\" \"hi\"}}",
       "hi|        hi|hi        |he|6869|6869|68 69|\"hi\"|`hi`"},
      {"{{printf \"%e %E %f %.2f %F %g %G %.3g %8.3f %-8.2f| %+.1e\" 1234.5678 1234.5678 1.5 "
       "3.14159 2.5 0.000012345 1e21 3.14159 3.14159 2.5 12345.0}}",
       "1.234568e+03 1.234568E+03 1.500000 3.14 2.500000 1.2345e-05 1E+21 3.14    3.142 2.50    | "
       "+1.2e+04"},
      {"{{printf \"%v %v %v %.1f %g\" 1e6 1e20 100000.0 0.05 100000000.0}}",
       "1e+06 1e+20 100000 0.1 1e+08"},
      {"{{printf \"%t %v %T %T %T %T %T %T\" true false 1 1.5 \"s\" true 2i nil}}",
       "true false int float64 string bool complex128 <nil>"},
      {"{{printf \"%T\" (index \"a\" 0)}} {{printf \"%v\" 1i}} {{printf \"%.2f\" 1+2i}}",
       "uint8 (0+1i) (1.00+2.00i)"},
      {"{{printf \"%d%%\" 50}} {{printf \"%*d|%-*d|%.*f\" 4 7 3 7 2 3.14159}}",
       "50%    7|7  |3.14"},
      {"{{printf \"%[2]d %[1]d\" 1 2}} {{printf \"%[3]*.[2]*[1]f\" 12.0 2 6}} {{printf \"%d %d "
       "%#[1]x %#x\" 16 17}}",
       "2 1  12.00 16 17 0x10 0x11"},
      {"{{printf \"%!d\" }}", "%!!(MISSING)d"},
      {"{{printf \"%d\" \"hi\"}} {{printf \"%s\" 5}} {{printf \"%z\" 1.5}} {{printf \"%t\" 1}}",
       "%!d(string=hi) %!s(int=5) %!z(float64=1.5) %!t(int=1)"},
      {"{{printf \"%d %d\" 1}} {{printf \"%d\" 1 \"x\"}} {{printf \"%d\" nil}} {{printf \"x\" 1 "
       "2}}",
       "1 %!d(MISSING) 1%!(EXTRA string=x) %!d(<nil>) x%!(EXTRA int=1, int=2)"},
      {"{{printf \"%[5]d\" 1}} {{printf \"%[x]d\" 1}} {{printf \"%\"}} {{printf \"%.*d\" \"a\" 1}} "
       "{{printf \"%*d\" \"a\" 1}}",
       "%!d(BADINDEX) %!d(BADINDEX) %!(NOVERB) %!(BADPREC)1 %!(BADWIDTH)1"},
      {"{{printf \"%5t|%-7v|%05s|%x\" true false \"ab\" -255}}", " true|false  |000ab|-ff"},
      {"{{printf \"%6.2f|%06.2f|%+06.1f|% d|% .1f\" -1.5 1.5 1.5 5 2.0}}",
       " -1.50|001.50|+001.5| 5| 2.0"},
      {"{{printf \"%#g %#.3e %#v %#v %+q\" 1.0 1.0 \"s\" 255 \"é\"}}",
       "1.00000 1.000e+00 \"s\" 255 \"\\u00e9\""},
      {"{{printf \"%x %X %b\" 1.0 0.5 1.0}}", "0x1p+00 0X1P-01 4503599627370496p-52"},
      {"{{printf \"%v|%s\" .Missing .Missing}}", "<nil>|%!s(<nil>)"},
      {"{{printf \"%.0f %.0f %.0f %.1f\" 0.5 1.5 2.5 0.25}}", "0 2 2 0.2"},
      {"{{printf \"%d|%x|%s\" (index \"\\xff\" 0) \"\\xff\" \"\\xff\"}}", "255|ff|\xff"},
      {"{{printf \"%q\" \"\\x00\\u2028\\xff\"}}", "\"\\x00\\u2028\\xff\""},
      // html, js, urlquery.
      {"{{html \"<a href=\\\"x\\\">'&'</a>\\x00\"}}",
       "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;\xEF\xBF\xBD"},
      {"{{html 1 2}} {{html .Missing}} {{html nil 3}}", "1 2 &lt;no value&gt; &lt;no value&gt;3"},
      {"{{js \"it's \\\"q\\\" \\\\ <b>&=\\n\\t\\x7f é\"}}",
       "it\\'s \\\"q\\\" \\\\ \\u003Cb\\u003E\\u0026\\u003D\\u000A\\u0009\x7f é"},
      {"{{js \"\\u2028\"}}", "\\u2028"},
      {"{{urlquery \"a b&c=d/é~_.-\"}}", "a+b%26c%3Dd%2F%C3%A9~_.-"},
      {"{{\"<x>\" | html | printf \"%s!\"}}", "&lt;x&gt;!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Rendered r = Render(c.text);
    // Compared first, so that an unexpected error shows its message next to the shortened output
    // it caused.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.output, c.output);
  }
}

// printf takes a constant format where it is written; a computed one, or the piped value as the
// format, goes through evaluation. And functions of many distinct call sites in one execution.
TEST(ExecuteTest, PrintfFormatsAndManyCallSites) {
  // Each round adds three calls (len, and eq inside print), 600 in all from distinct places in the
  // text. A round writes 2 and then true with nothing between them, so a result mixed up between
  // call sites breaks the repeated "2true".
  std::string many_calls;
  std::string many_outputs;
  for (int i = 0; i < 200; ++i) {
    many_calls += "{{len \"ab\"}}{{print (eq 1 1)}}";
    many_outputs += "2true";
  }
  // Holds std::string where the other tables hold literals, because the last case is put together
  // at run time.
  struct Case {
    std::string text;
    std::string output;
  };
  // In `{{"%d|%s" | printf}}` the piped string is the sole argument and so becomes the format,
  // leaving both verbs without an operand. In `printf "%d %d %d" $x ($x = 2) $x` the operands are
  // taken from left to right: the first $x is read as 1 before the assignment, which itself yields
  // 2, and the last one sees the new value. Hence 1 2 2, not 2 2 2.
  const Case kCases[] = {
      {"{{$f := \"%d-%d\"}}{{printf $f 1 2}}", "1-2"},
      {"{{printf (print \"<%s>\") \"x\"}}", "<x>"},
      {"{{\"%d|%s\" | printf}}", "%!d(MISSING)|%!s(MISSING)"},
      {"{{range $i := 3}}{{printf \"%d.\" $i}}{{end}}", "0.1.2."},
      // Operands read where they are, and a variable read before an operand assigns it.
      {"{{$v := 3}}{{with 5}}{{printf \"%d %d %d %d\" . $v 7 .}}{{end}}", "5 3 7 5"},
      {"{{$x := 1}}{{printf \"%d %d %d\" $x ($x = 2) $x}}", "1 2 2"},
      {many_calls, many_outputs},
  };
  for (const Case& c : kCases) {
    Rendered r = Render(c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.output, c.output) << c.text;
  }
}

// Positions in the messages count lines from one and columns from zero: in `ab{{index .X 1}}cd`
// the word index stands at offset 4, reported as 1:4. The node is quoted as the parser prints it,
// cut to its first 20 characters plus "..." when it is longer, so `index "abcdefghijklm` is what
// remains of the case with the whole alphabet.
TEST(ExecuteTest, StopsAtTheFirstErrorKeepingWhatWasWritten) {
  struct Case {
    const char* text;
    const char* error;
    // Text that precedes the failing action must have reached the writer. In the range case the
    // loop writes 0 and then 1, and only then does the condition hold and index fail, so the
    // output is 01 along with the error.
    const char* output;  // Written before the error.
  };
  // Several cases pin down the order of evaluation. `eq 1 1 (len 1)` fails in len although its
  // first two operands are equal, as operands are evaluated before the comparison begins. `or true
  // ($x := 1)` stops at true, so $x is never declared, and a later use of it fails at run time
  // although the parser accepted it. The error names the node reached last, which can be an
  // operand: `printf (len "a")` is reported at "a", not at len.
  const Case kCases[] = {
      {"ab{{index .X 1}}cd",
       "template: index.html:1:4: executing \"index.html\" at <index .X 1>: "
       "error calling index: index of untyped nil",
       "ab"},
      {"x\n  {{index \"abc\" 5}}",
       "template: index.html:2:4: executing \"index.html\" at "
       "<index \"abc\" 5>: error calling index: index out of range: 5",
       "x\n  "},
      {"{{index \"abc\" 3}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<index \"abc\" 3>: error calling index: index out of range: 3",
       ""},
      {"{{index \"abc\" -1}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<index \"abc\" -1>: error calling index: index out of range: -1",
       ""},
      {"{{index 5 1}}",
       "template: index.html:1:2: executing \"index.html\" at <index 5 1>: "
       "error calling index: can't index item of type int",
       ""},
      {"{{index \"a\" \"b\"}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<index \"a\" \"b\">: error calling index: cannot index "
       "slice/array with type string",
       ""},
      {"{{slice \"abc\" 2 1}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<slice \"abc\" 2 1>: error calling slice: invalid slice index: "
       "2 > 1",
       ""},
      {"{{slice \"abc\" 4}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<slice \"abc\" 4>: error calling slice: index out of range: 4",
       ""},
      {"{{slice \"abc\" 1 2 3}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<slice \"abc\" 1 2 3>: error calling slice: cannot 3-index "
       "slice a string",
       ""},
      {"{{slice .X}}",
       "template: index.html:1:2: executing \"index.html\" at <slice .X>: error "
       "calling slice: slice of untyped nil",
       ""},
      {"{{len 3}}",
       "template: index.html:1:2: executing \"index.html\" at <len 3>: error calling "
       "len: len of type int",
       ""},
      {"1{{lt 1 \"a\"}}",
       "template: index.html:1:3: executing \"index.html\" at <lt 1 \"a\">: "
       "error calling lt: incompatible types for comparison",
       "1"},
      {"{{eq 1 1.0}}",
       "template: index.html:1:2: executing \"index.html\" at <eq 1 1.0>: error "
       "calling eq: incompatible types for comparison",
       ""},
      {"{{lt true false}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<lt true false>: error calling lt: invalid type for comparison",
       ""},
      {"{{lt .X 1}}",
       "template: index.html:1:2: executing \"index.html\" at <lt .X 1>: error "
       "calling lt: invalid type for comparison",
       ""},
      {"{{eq 1}}",
       "template: index.html:1:2: executing \"index.html\" at <eq 1>: error calling "
       "eq: missing argument for comparison",
       ""},
      // A condition comparing with several operands: a mismatch before any equal one fails, and
      // every operand is evaluated before any is compared.
      {"{{if eq 1 \"a\" 1}}{{end}}",
       "template: index.html:1:5: executing \"index.html\" at "
       "<eq 1 \"a\" 1>: error calling eq: incompatible types for "
       "comparison",
       ""},
      {"{{if eq (print 1) \"2\" 1}}{{end}}",
       "template: index.html:1:5: executing \"index.html\" "
       "at <eq (print 1) \"2\" 1>: error calling eq: "
       "incompatible types for comparison",
       ""},
      {"{{if eq 1 1 (len 1)}}{{end}}",
       "template: index.html:1:13: executing \"index.html\" at "
       "<len 1>: error calling len: len of type int",
       ""},
      {"{{or true ($x := 1)}}{{$y := 2}}{{$x}}",
       "template: index.html:1:34: executing "
       "\"index.html\" at <$x>: undefined variable: $x",
       "true"},
      {"{{call .F}}",
       "template: index.html:1:2: executing \"index.html\" at <call .F>: error "
       "calling call: call of nil",
       ""},
      {"{{call 1 2}}",
       "template: index.html:1:2: executing \"index.html\" at <call 1 2>: error "
       "calling call: non-function 1 of type int",
       ""},
      {"{{len}}",
       "template: index.html:1:2: executing \"index.html\" at <len>: wrong number of "
       "args for len: want 1 got 0",
       ""},
      {"{{lt 1 2 3}}",
       "template: index.html:1:2: executing \"index.html\" at <lt>: wrong number "
       "of args for lt: want 2 got 3",
       ""},
      {"{{printf}}",
       "template: index.html:1:2: executing \"index.html\" at <printf>: wrong "
       "number of args for printf: want at least 1 got 0",
       ""},
      {"{{printf 1}}",
       "template: index.html:1:9: executing \"index.html\" at <1>: expected "
       "string; found 1",
       ""},
      {"{{printf .X}}",
       "template: index.html:1:9: executing \"index.html\" at <.X>: invalid "
       "value; expected string",
       ""},
      {"{{printf (len \"a\")}}",
       "template: index.html:1:14: executing \"index.html\" at "
       "<\"a\">: wrong type for value; expected string; got int",
       ""},
      {"{{18446744073709551615}}",
       "template: index.html:1:2: executing \"index.html\" at "
       "<18446744073709551615>: 18446744073709551615 overflows int",
       ""},
      {"{{eq 1 18446744073709551615}}",
       "template: index.html:1:7: executing \"index.html\" "
       "at <18446744073709551615>: 18446744073709551615 "
       "overflows int",
       ""},
      {"{{nil}}",
       "template: index.html:1:2: executing \"index.html\" at <nil>: nil is not a "
       "command",
       ""},
      {"{{1 2}}",
       "template: index.html:1:2: executing \"index.html\" at <1>: can't give "
       "argument to non-function 1",
       ""},
      {"{{\"x\" | $}}",
       "template: index.html:1:8: executing \"index.html\" at <$>: can't give "
       "argument to non-function $",
       ""},
      {"{{$x := 1}}{{$x.Field}}",
       "template: index.html:1:15: executing \"index.html\" at "
       "<$x.Field>: can't evaluate field Field in type int",
       ""},
      {"{{with \"s\"}}{{.Name}}{{end}}",
       "template: index.html:1:14: executing \"index.html\" "
       "at <.Name>: can't evaluate field Name in type string",
       ""},
      {"{{(nil).X}}",
       "template: index.html:1:3: executing \"index.html\" at <nil>: nil is not "
       "a command",
       ""},
      {"a{{range \"abc\"}}x{{end}}",
       "template: index.html:1:9: executing \"index.html\" at "
       "<\"abc\">: range can't iterate over abc",
       "a"},
      {"{{range true}}x{{end}}",
       "template: index.html:1:8: executing \"index.html\" at <true>: "
       "range can't iterate over true",
       ""},
      {"{{range 1.5}}x{{end}}",
       "template: index.html:1:8: executing \"index.html\" at <1.5>: "
       "range can't iterate over 1.5",
       ""},
      {"{{template \"none\"}}",
       "template: index.html:1:11: executing \"index.html\" at "
       "<{{template \"none\"}}>: template \"none\" not defined",
       ""},
      {"{{define \"t\"}}in t {{len 1}}{{end}}x{{template \"t\"}}",
       "template: index.html:1:21: executing \"t\" at <len 1>: error calling len: len of type "
       "int",
       "xin t "},
      {"{{$x = 1}}",
       "template: index.html:1:7: executing \"index.html\" at <1>: undefined "
       "variable: $x",
       ""},
      {"{{range 3}}{{.}}{{if eq . 1}}{{index \"\" 0}}{{end}}{{end}}",
       "template: index.html:1:31: executing \"index.html\" at <index \"\" 0>: error calling "
       "index: index out of range: 0",
       "01"},
      {"{{printf \"%s\" (index \"abcdefghijklmnopqrstuvwxyz\" 99)}}",
       "template: index.html:1:15: executing \"index.html\" at <index \"abcdefghijklm...>: error "
       "calling index: index out of range: 99",
       ""},
  };
  // Going through the helper also requires that the text parses, which keeps a message of the
  // parser from standing in for one of the execution.
  for (const Case& c : kCases) ExpectParsedAndRendered(c.text, c.error, c.output);
}

TEST(FunctionTableTest, FindsEachFunctionByItsName) {
  // Enough names to make the table grow several times, and names of equal length, middle byte
  // and last byte, which share a hash.
  std::vector<std::string> names = {"", "_axb", "_bxb", "_cxb"};
  // With the four names above this makes 44 entries. At most half the slots may be filled and
  // their number is a power of two, so the table ends with at least 128 slots, and entries placed
  // early have to be found again after each growth.
  for (int i = 0; i < 40; ++i) names.push_back("_f" + std::to_string(i));
  FunctionTable table;
  for (const std::string& name : names) {
    // Each function returns the name it was stored under, so a lookup that ends at the wrong entry
    // shows up as the wrong text. The name is captured by value and stays with the function.
    table[name] = [name](std::span<const Value>) -> base::Result<Value> {
      return Value::String(name);
    };
  }
  // Setting a function again replaces it.
  table["_bxb"] = [](std::span<const Value>) -> base::Result<Value> {
    return Value::String("replaced");
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Function* function = table.Find(name);
    // Stops the test on a missing function, since the pointer is dereferenced next.
    ASSERT_NE(function, nullptr);
    std::string text;
    // The inner * turns the pointer into the function, which is called with no arguments; the
    // outer * takes the value out of the result. AppendValue adds to its target, so `text` starts
    // empty in each round.
    AppendValue(&text, *(*function)({}));
    EXPECT_EQ(text, name == "_bxb" ? "replaced" : name);
  }
  // This name has the length, middle byte and last byte of the three stored ones, so the search
  // starts where theirs do. It must compare whole names and go on to an empty slot before it
  // answers null.
  EXPECT_EQ(table.Find("_dxb"), nullptr);
  EXPECT_EQ(table.Find("_f40"), nullptr);
  // A new table has no slots at all, so a lookup must not index into them or take a remainder by
  // their number.
  EXPECT_EQ(FunctionTable().Find("_f0"), nullptr);
}

// The function is called from commands added to the tree after parsing, because template text
// cannot use such a name. An absent value has to arrive as absent: turned into text beforehand it
// would be <no value>, and the function could no longer tell it from a string.
TEST(ExecuteTest, InternalFunctionsTellAbsentFromOtherValues) {
  TemplateSet set;
  ASSERT_TRUE(Parse("index.html", "{{.X}}|{{\"<b>\"}}|{{1}}", &set).Ok());
  // Append an escaping command to each action, as the HTML escaper does.
  Arena* arena = set.arena.get();
  // Walks the top-level nodes only, which is enough for this text: three actions with a text node
  // "|" between them, and the text nodes are skipped.
  for (Node* node : set.Find("index.html")->root->nodes) {
    if (node->type != NodeType::kAction) continue;
    auto* action = static_cast<ActionNode*>(node);
    // A command holds the function's name as its first argument. Pushed to the end of the
    // pipeline, it receives the value of the stage before it, so {{1}} turns into {{1 | _html}}.
    // The nodes come from the set's own arena and so last as long as the tree that points to them.
    auto* command = arena->New<CommandNode>(action->pos, arena);
    command->args.push_back(arena->New<IdentifierNode>(action->pos, "_html"));
    action->pipe->cmds.push_back(command);
  }
  FunctionTable functions;
  functions["_html"] = [](std::span<const Value> args) -> base::Result<Value> {
    // The piped value must be the one argument; the function's name is not passed along with it.
    // An error returned here would end the execution and fail the status check below.
    if (args.size() != 1) return base::Status::Error("one argument expected");
    if (args[0].IsAbsent()) return Value::String("");
    std::string text;
    AppendValue(&text, args[0]);
    // Stands in for a real escaper by knowing a single string. Other values come back as their
    // text, so the number 1 is written as 1.
    return Value::String(text == "<b>" ? "&lt;b&gt;" : text);
  };
  ExecuteOptions options;
  // The options keep a pointer, so the table must live until Execute returns.
  options.functions = &functions;
  std::string out;
  base::Status status =
      Execute(set, "index.html", Value(), [&](std::string_view s) { out.append(s); }, options);
  EXPECT_TRUE(status.Ok()) << status.Message();
  EXPECT_EQ(out, "|&lt;b&gt;|1");
  // Printing the tree shows that the commands went where they were meant to, and that the
  // execution left the tree as it was.
  EXPECT_EQ(set.Find("index.html")->root->String(), "{{.X | _html}}|{{\"<b>\" | _html}}|{{1 | _html}}");
}

// More functions of the table than the executor keeps found ones of, called in an order that
// makes them share and take over each other's places: each call still runs the function named.
TEST(ExecuteTest, CallsTheFunctionNamedAmongManyOfTheTable) {
  // Twelve functions that differ only in the text they return, so a call that reaches another one
  // changes the output. The comma marks where one result ends, which keeps _f1 and _f11 apart.
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("_f" + std::to_string(i));
  FunctionTable functions;
  for (const std::string& name : names) {
    functions[name] = [name](std::span<const Value>) -> base::Result<Value> {
      return Value::String(name + ",");
    };
  }
  // Indexes into `names`, 32 in all: up through the twelve, back down, then 0 in turn with 6 and 3
  // in turn with 9. The way back calls the most recent functions first and the oldest last; the
  // alternating pairs make two functions that share a place push each other out at every call.
  const std::vector<size_t> calls = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 10, 9, 8,
                                     7, 6, 5, 4, 3, 2, 1, 0, 0, 6, 0,  6,  3,  9,  3, 9};
  std::string text;
  std::string want;
  for (size_t call : calls) {
    // The number is there only to give the action a value to pipe, and the functions ignore it.
    // With no text between the actions, node i of the template is call i.
    text += "{{1}}";
    want += names[call] + ",";
  }
  TemplateSet set;
  ASSERT_TRUE(Parse("index.html", text, &set).Ok());
  // Append a call of the function to each action, as the HTML escaper does with its own.
  Arena* arena = set.arena.get();
  ArenaVector<Node*>& nodes = set.Find("index.html")->root->nodes;
  // The loop below casts node i to an action without looking at its type, and indexes both lists
  // with the same i. Both depend on one node for each call, so a different count ends the test
  // here.
  ASSERT_EQ(nodes.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    auto* action = static_cast<ActionNode*>(nodes[i]);
    auto* command = arena->New<CommandNode>(action->pos, arena);
    command->args.push_back(arena->New<IdentifierNode>(action->pos, names[calls[i]]));
    action->pipe->cmds.push_back(command);
  }
  ExecuteOptions options;
  options.functions = &functions;
  std::string out;
  base::Status status = Execute(
      set, "index.html", Value(), [&](std::string_view s) { out.append(s); }, options);
  EXPECT_TRUE(status.Ok()) << status.Message();
  EXPECT_EQ(out, want);
}

// The pieces are kept in a list because a joined string would hide the boundaries: "a1b01" would
// look the same had the output been collected and written at the end. Two text nodes, one number
// and two rounds of the loop make five calls of the writer.
TEST(ExecuteTest, WritesEachPieceAsItIsProduced) {
  TemplateSet set;
  ASSERT_TRUE(Parse("index.html", "a{{1}}b{{range 2}}{{.}}{{end}}", &set).Ok());
  std::vector<std::string> pieces;
  ASSERT_TRUE(Execute(set, "index.html", Value(), [&](std::string_view s) {
                pieces.emplace_back(s);
              }).Ok());
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "1", "b", "0", "1"}));
}

TEST(ExecuteTest, YieldHookRunsPeriodicallyAndCanStop) {
  int yields = 0;
  ExecuteOptions options;
  // The loop's body is empty, so each iteration counts as one step: 100000 steps at one call per
  // 1000 make about 100 calls. The bounds of 99 and 102 leave room for the few steps outside the
  // loop, such as the final text.
  options.yield_interval = 1000;
  options.yield = [&]() { ++yields; return base::Status(); };
  Rendered r = Render("{{range 100000}}{{end}}done", options);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "done");
  EXPECT_GE(yields, 99);
  EXPECT_LE(yields, 102);

  // Replaces the hook and keeps the interval of 1000. The hook's error comes back word for word,
  // without the template name and position that errors of the execution itself carry.
  options.yield = [&]() { return base::Status::Error("step limit reached"); };
  r = Render("{{range 10000000}}x{{end}}", options);
  EXPECT_EQ(r.error, "step limit reached");
  // Writing an x takes a step of its own, so fewer than 1000 can be out when the hook is first
  // called. Without the stop there would be ten million.
  EXPECT_LT(r.output.size(), 1000u);
}

// Runs `body` on a thread with a stack of `stack_size` bytes.
void RunOnSmallStack(size_t stack_size, void (*body)(void*), void* arg) {
  // pthread_create hands a single pointer to the thread, so the function and its argument travel
  // together. The struct lies on this function's stack and remains valid because the thread is
  // joined before the function returns.
  struct Call {
    void (*body)(void*);
    void* arg;
  } call{body, arg};
  pthread_attr_t attr;
  // A failed ASSERT returns from this helper only; the calling test goes on to its own checks with
  // whatever result it had.
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // The system refuses sizes below its PTHREAD_STACK_MIN. Checking the result keeps a refused size
  // from passing silently, as the thread would then get the default stack and the tests using it
  // would prove nothing.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->body(c->arg);
                  return nullptr;
                },
                &call),
            0);
  // Waiting here is also what lets the caller read what `body` wrote: the join orders the thread's
  // writes before the code that follows.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The template calls itself from inside an if and a with, so each level adds control structures as
// well as an invocation. A stack of 65536 bytes against a limit of 100000 invocations leaves less
// than one byte per level, so even the smallest machine stack frame per invocation would overflow
// it long before the error is due.
TEST(ExecuteTest, EndlessRecursionEndsInTheDepthErrorOnA64KiBStack) {
  Rendered result;
  RunOnSmallStack(
      64 * 1024,
      [](void* p) {
        *static_cast<Rendered*>(p) =
            Render("{{define \"loop\"}}{{if true}}{{with 1}}{{template \"loop\" .}}{{end}}{{end}}"
                   "{{end}}{{template \"loop\"}}");
      },
      &result);
  EXPECT_TRUE(result.parsed);
  // Column 49 is the name "loop" inside the inner {{template}}: 17 characters of define, 11 of if,
  // 10 of with and 11 up to the quote. The failing invocation is reported in the template that
  // makes it.
  EXPECT_EQ(result.error,
            "template: index.html:1:49: executing \"loop\" at <{{template \"loop\" .}...>: exceeded "
            "maximum template depth (100000)");
}

// Two limits are at work: 16777216 bytes for a string handed on to a function and 67108864 for all
// strings held at once. The 8,000,000 bytes of $s are chosen between them: one copy passes the
// first limit, while three joined (24,000,000) do not; eight copies held (64,000,000) fit the
// second, and a ninth (72,000,000) does not.
TEST(ExecuteTest, StringsOfAnExecutionStayWithinTheirLimits) {
  // Declares $s, a string of 8,000,000 bytes, built in steps under the limit for one string.
  const std::string eight_mb_in_s =
      "{{$s := printf \"%1000000d\" 1}}"
      "{{$s = printf \"%s%s%s%s%s%s%s%s\" $s $s $s $s $s $s $s $s}}";
  struct Case {
    std::string text;
    const char* error;  // Empty for none.
    // Marks how far the execution came. The letters c, d and b follow the building of $s, so their
    // presence shows that this part succeeded and that the error belongs to the step after it.
    const char* output;
  };
  // Doubling 16 bytes passes 67108864 after 23 rounds at the latest, well within the 30 of the
  // loop. The recursive %x case doubles "ab" too, but each level still holds its own dot, so the
  // sum 2 + 4 + 8 and so on is what counts. The last two cases must succeed: twenty strings of
  // 8,000,000 bytes would come to 160,000,000, so they pass only if a replaced string, and one
  // whose scope has ended, no longer count.
  const Case kCases[] = {
      // Doubling a string in a loop ends when the strings held exceed their limit.
      {"a{{$s := \"0123456789abcdef\"}}{{range 30}}{{$s = printf \"%s%s\" $s $s}}{{end}}",
       "template: index.html:1:43: executing \"index.html\" at <$s = printf \"%s%s\" $...>: "
       "strings held in variables and dots exceed the limit of 67108864 bytes",
       "a"},
      // So does doubling it at each invocation, which holds every step's string.
      {"{{define \"x\"}}{{template \"x\" printf \"%x\" .}}{{end}}{{template \"x\" \"ab\"}}",
       "template: index.html:1:25: executing \"x\" at <{{template \"x\" print...>: strings held "
       "in variables and dots exceed the limit of 67108864 bytes",
       ""},
      // An argument, which a function may multiply, ends at the limit for one string.
      {eight_mb_in_s + "c{{len (printf \"%s%s%s\" $s $s $s)}}",
       "template: index.html:1:96: executing \"index.html\" at <printf \"%s%s%s\" $s $...>: string "
       "of 24000000 bytes exceeds the limit of 16777216 bytes",
       "c"},
      // So does a value handed to the next stage of a pipeline.
      {eight_mb_in_s + "{{printf \"%s%s%s\" $s $s $s | len}}",
       "template: index.html:1:90: executing \"index.html\" at <printf \"%s%s%s\" $s $...>: string "
       "of 24000000 bytes exceeds the limit of 16777216 bytes",
       ""},
      // And an or that is an argument, even of a condition, hands on its operand: the string.
      {eight_mb_in_s + "{{$b := printf \"%s%s%s\" $s $s $s}}d{{if not (or $b)}}{{end}}",
       "template: index.html:1:133: executing \"index.html\" at <or $b>: string of 24000000 "
       "bytes exceeds the limit of 16777216 bytes",
       "d"},
      // Passing a large string down invocations ends when the strings held exceed their limit.
      {"{{define \"x\"}}{{template \"x\" .}}{{end}}" + eight_mb_in_s + "b{{template \"x\" $s}}",
       "template: index.html:1:25: executing \"x\" at <{{template \"x\" .}}>: strings held in "
       "variables and dots exceed the limit of 67108864 bytes",
       "b"},
      // A loop's variable given a string in each iteration holds one string at a time.
      {eight_mb_in_s + "{{range $i := 20}}{{$i = $s}}{{end}}done", "", "done"},
      // Strings go with the scope that held them: a loop can make many.
      {eight_mb_in_s + "{{range 20}}{{$t := printf \"%s\" $s}}{{end}}done", "", "done"},
  };
  for (const Case& c : kCases) ExpectParsedAndRendered(c.text, c.error, c.output);
}

TEST(ExecuteTest, DeepestAcceptedNestingParsesAndRunsOnA64KiBStack) {
  // Text and result travel in one struct because the thread's function gets a single pointer. The
  // text is built on the test's own thread; parsing and execution both happen on the small stack.
  struct Job {
    std::string text;
    Rendered result;
  } job;
  // Taking the second half as the remainder makes the two add up to exactly kMaxNestingDepth, even
  // when that is odd. One level more would go past what the parser accepts.
  const int controls = kMaxNestingDepth / 2;
  const int parens = kMaxNestingDepth - controls;
  // Ranges and withs alternate so that both kinds of frame pile up. Each range runs once, which
  // keeps the innermost action from being printed more than once however many loops surround it.
  for (int i = 0; i < controls; ++i) job.text += i % 2 ? "{{with 1}}" : "{{range 1}}";
  job.text += "{{";
  // Opens one parenthesis per round, so the expression reads print (print (... "deep")). Printing
  // a lone string gives that string again, so the word comes out unchanged from any depth.
  // Expressions are the part that does recurse, so these levels are what takes up the machine
  // stack.
  for (int i = 0; i < parens; ++i) job.text += "print (";
  job.text += "\"deep\"";
  for (int i = 0; i < parens; ++i) job.text += ")";
  job.text += "}}";
  for (int i = 0; i < controls; ++i) job.text += "{{end}}";
  RunOnSmallStack(
      64 * 1024,
      [](void* p) {
        auto* j = static_cast<Job*>(p);
        j->result = Render(j->text);
      },
      &job);
  EXPECT_EQ(job.result.error, "");
  EXPECT_EQ(job.result.output, "deep");
}

// Calls Execute directly because the set has to be empty. The message carries no line or column:
// the lookup of the name fails before any node is visited.
TEST(ExecuteTest, NamedTemplateNotInTheSetIsAnError) {
  TemplateSet set;
  base::Status status = Execute(set, "index.html", Value(), [](std::string_view) {});
  EXPECT_EQ(status.Message(),
            "template: no template \"index.html\" associated with the template set");
}

}  // namespace
}  // namespace templating

namespace templating {
namespace {

TEST(PageTest, HomePageRendersWithNoData) {
  // SITESERVER_PAGE is a macro that the build has to define as the path of the page; without it
  // the file does not compile.
  std::ifstream in(SITESERVER_PAGE);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves the stream empty instead of raising an error. Stopping
  // here reports a wrong path as such, before the checks of the output fail for a reason that is
  // harder to see.
  ASSERT_GT(text.str().size(), 4000u);
  Rendered r = Render(text.str());
  EXPECT_EQ(r.error, "");
  // The start and the end together show that the page was rendered as a whole, as an execution
  // that stops early keeps only what it had written so far.
  EXPECT_TRUE(r.output.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(r.output.ends_with("</html>\n"));
  EXPECT_NE(r.output.find("<p>Welcome, visitor."), std::string::npos);
  // An action that prints an absent value writes this text, so the page must give a default or a
  // condition wherever it would print data that is not there.
  EXPECT_EQ(r.output.find("<no value>"), std::string::npos);
}

}  // namespace
}  // namespace templating
