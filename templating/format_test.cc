/*
 * Pins the exact text that Quote and AppendSprintf produce. The quoting, float and integer tests
 * each walk a table of cases, run every row under a trace so that a failure names it, and compare
 * the output with a literal. Operands pass through a local Sprintf, which turns a vector of values
 * into the pointers AppendSprintf takes. Huge precisions are checked by length and prefix instead,
 * as their text runs to thousands of bytes.
 */
#include "templating/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace templating {
namespace {

// printf of `args`, which AppendSprintf takes by address.
std::string Sprintf(std::string_view format, const std::vector<Value>& args) {
  // The pointers lead into `args`, so they hold only while that vector lives and is not resized.
  std::vector<const Value*> operands;
  for (const Value& arg : args) operands.push_back(&arg);
  std::string out;
  AppendSprintf(&out, format, operands);
  return out;
}

TEST(FormatTest, QuotesLikeTheLanguage) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  const Case kCases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\"\\\a\b\f\n\r\t\v", "\"\\\"\\\\\\a\\b\\f\\n\\r\\t\\v\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\xc3\xa9\xe2\x80\xa8", "\"\xc3\xa9\\u2028\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Quote(c.text), c.quoted);
  }
}

TEST(FormatTest, FormatsFloatsAsTheLanguageDoes) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  // The %v rows fix where plain notation gives way to an exponent: 123456 and 0.0001 stay plain,
  // 1234567 and 0.00001 do not. Rounding works on the exact binary value: 1.25 is a true tie and
  // goes to the even 1.2, whereas the double nearest 1.0005 lies just below it and gives 1.000.
  const Case kCases[] = {
      {"%v", 0.0, "0"},
      {"%v", -0.0, "-0"},
      {"%v", 1.0 / 3, "0.3333333333333333"},
      {"%v", 123456.0, "123456"},
      {"%v", 1234567.0, "1.234567e+06"},
      {"%v", 1e-4, "0.0001"},
      {"%v", 1e-5, "1e-05"},
      {"%v", 1e100, "1e+100"},
      {"%g", 5e-324, "5e-324"},
      {"%e", 0.0, "0.000000e+00"},
      {"%.3e", 123456.0, "1.235e+05"},
      {"%.0e", 5.0, "5e+00"},
      {"%f", 1e20, "100000000000000000000.000000"},
      {"%.3f", -0.0005, "-0.001"},
      {"%.2g", 123.0, "1.2e+02"},
      {"%.5g", 123.0, "123"},
      {"%.10g", 1.0 / 3, "0.3333333333"},
      {"%#.3g", 1.0, "1.00"},
      {"%#.0f", 3.0, "3."},
      {"%08.3f", -3.14159, "-003.142"},
      {"%+v", 2.0, "2"},
      {"%+g", 2.0, "+2"},
      {"%x", 3.0, "0x1.8p+01"},
      {"%.1x", 3.0, "0x1.8p+01"},
      {"%.0x", 3.0, "0x1p+02"},
      {"%.30f", 0.1, "0.100000000000000005551115123126"},
      {"%.25e", 1.0 / 3, "3.3333333333333331482961626e-01"},
      // Exact short decimals, and the rounding of ties to even.
      {"%v", 1.25, "1.25"},
      {"%v", 123456789012345.0, "1.23456789012345e+14"},
      {"%v", 1234567890123456.0, "1.234567890123456e+15"},
      {"%.2g", 1.25, "1.2"},
      {"%.4g", 1.25, "1.25"},
      {"%.2f", 1.25, "1.25"},
      {"%.1f", 1.25, "1.2"},
      {"%.2f", 0.375, "0.38"},
      {"%.3f", 1.0005, "1.000"},
      {"%.1f", 30.0, "30.0"},
      {"%.2f", 4503599627370497.0, "4503599627370497.00"},
      {"%.19f", 0.5, "0.5000000000000000000"},
      {"%.20f", 0.5, "0.50000000000000000000"},
      {"%.3f", 0x1p-70, "0.000"},
      {"%.3e", 12345.678, "1.235e+04"},
      {"%.3E", 12345.678, "1.235E+04"},
      {"%.2e", 1e100, "1.00e+100"},
      {"%E", 0.0, "0.000000E+00"},
  };
  for (const Case& c : kCases) {
    // std::to_string keeps six decimals, so tiny values such as 5e-324 trace as 0.000000 and only
    // the format tells those rows apart.
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
    EXPECT_EQ(Sprintf(c.format, {Value::Float(c.value)}), c.text);
  }
}

TEST(FormatTest, FormatsIntegersAndTextAsTheLanguageDoes) {
  struct Case {
    const char* format;
    int64_t value;
    size_t arg_count;  // each argument is `value`
    const char* text;
  };
  // The minimum int64_t has a magnitude that no positive int64_t holds, and its 20 characters are
  // the most DecimalText may write.
  const Case kCases[] = {
      {"%d", 0, 1, "0"},
      {"%d", 9, 1, "9"},
      {"%d", 10, 1, "10"},
      {"%d", 99, 1, "99"},
      {"%d", 100, 1, "100"},
      {"%d", -1001, 1, "-1001"},
      {"%d", std::numeric_limits<int64_t>::min(), 1, "-9223372036854775808"},
      {"%d", std::numeric_limits<int64_t>::max(), 1, "9223372036854775807"},
      {"%3d|%-3d|%03d", 7, 3, "  7|7  |007"},
      // The text around directives, with a directive at and past the first sixteen bytes.
      {"0123456789abcdef%d", 1, 1, "0123456789abcdef1"},
      {"0123456789abcde%d", 1, 1, "0123456789abcde1"},
      {"a longer line of text, %d%% of it %d", 2, 2, "a longer line of text, 2% of it 2"},
      {"no directive in a line of text", 0, 1, "no directive in a line of text%!(EXTRA int=0)"},
      {"%\xc3\xa9.", 7, 1, "%!\xc3\xa9(int=7)."},  // a verb of two bytes is one rune
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
    EXPECT_EQ(Sprintf(c.format, std::vector<Value>(c.arg_count, Value::Int(c.value))), c.text);
  }
}

TEST(FormatTest, HandlesHugePrecisions) {
  const std::string out = Sprintf("%.5678e|%.3000g|%.999f",
                                  {Value::Float(1.5), Value::Float(2.5), Value::Float(1e300)});
  // The terms follow the format: "1." with 5678 digits and "e+00", a bar, "2.5" (%g drops trailing
  // zeros), a bar, then the 301 integer digits of 1e300, a point and 999 decimals.
  EXPECT_EQ(out.size(), (2 + 5678u + 4) + 1 + 3 + 1 + (301 + 1 + 999));
  EXPECT_TRUE(out.starts_with("1.5000"));
}

TEST(FormatTest, PrintsInfinitiesAndNaN) {
  // The two spaces before the last +Inf are the one in the format and one of padding: the 0 flag
  // pads an infinity to width 5 with a space, not a zero.
  EXPECT_EQ(Sprintf("%v %v %v %05.1f", {Value::Float(1.0 / 0.0), Value::Float(-1.0 / 0.0),
                                        Value::Float(0.0 / 0.0), Value::Float(1.0 / 0.0)}),
            "+Inf -Inf NaN  +Inf");
}

}  // namespace
}  // namespace templating
