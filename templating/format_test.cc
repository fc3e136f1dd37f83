#include "templating/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace templating {
namespace {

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
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
    std::string out;
    std::vector<Value> args{Value::Float(c.value)};
    AppendSprintf(&out, c.format, args);
    EXPECT_EQ(out, c.text);
  }
}

TEST(FormatTest, HandlesHugePrecisions) {
  std::string out;
  std::vector<Value> args{Value::Float(1.5), Value::Float(2.5), Value::Float(1e300)};
  AppendSprintf(&out, "%.5678e|%.3000g|%.999f", args);
  EXPECT_EQ(out.size(), (2 + 5678u + 4) + 1 + 3 + 1 + (301 + 1 + 999));
  EXPECT_TRUE(out.starts_with("1.5000"));
}

TEST(FormatTest, PrintsInfinitiesAndNaN) {
  std::string out;
  std::vector<Value> args{Value::Float(1.0 / 0.0), Value::Float(-1.0 / 0.0),
                          Value::Float(0.0 / 0.0), Value::Float(1.0 / 0.0)};
  AppendSprintf(&out, "%v %v %v %05.1f", args);
  EXPECT_EQ(out, "+Inf -Inf NaN  +Inf");
}

}  // namespace
}  // namespace templating
