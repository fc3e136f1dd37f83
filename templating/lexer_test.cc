#include "templating/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace templating {
namespace {

// Tokens as "type:value" joined by spaces, with short type names.
std::string Describe(std::string_view text) {
  Lexer lexer(text);
  std::string out;
  for (const Token& token : lexer.tokens()) {
    if (!out.empty()) out += ' ';
    switch (token.type) {
      case TokenType::kText: out += "text"; break;
      case TokenType::kLeftDelim: out += "{{"; break;
      case TokenType::kRightDelim: out += "}}"; break;
      case TokenType::kSpace: out += "_"; break;
      case TokenType::kEof: out += "EOF"; continue;
      case TokenType::kError: out += "error"; break;
      default: out += "t"; break;
    }
    out += ':';
    out += token.value;
  }
  return out;
}

TEST(LexerTest, SplitsTextAndActions) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case kCases[] = {
      {"", "EOF"},
      {"abc", "text:abc EOF"},
      {"a{{.X}}b", "text:a {{:{{ t:.X }}:}} text:b EOF"},
      {"a \n{{- .X -}}\n b", "text:a {{:{{ t:.X }}:}} text:b EOF"},
      {"a {{-3}}", "text:a  {{:{{ t:-3 }}:}} EOF"},
      {"a {{-.X}}", "text:a  {{:{{ error:bad number syntax: \"-.X\""},
      {"{{.X  -}} b", "{{:{{ t:.X _:  }}:}} text:b EOF"},
      {"a{{/* c */}}b", "text:a text:b EOF"},
      {" {{- /* c */ -}} ", "EOF"},
      {"{{$x := 1}}", "{{:{{ t:$x _:  t::= _:  t:1 }}:}} EOF"},
      {"{{$ | $x.Y}}", "{{:{{ t:$ _:  t:| _:  t:$x t:.Y }}:}} EOF"},
      {"{{1+2i -0x1p3 'x' \"s\" `r`}}",
       "{{:{{ t:1+2i _:  t:-0x1p3 _:  t:'x' _:  t:\"s\" _:  t:`r` }}:}} EOF"},
      {"{{(.A).B}}", "{{:{{ t:( t:.A t:) t:.B }}:}} EOF"},
      {"{{if\n.X}}", "{{:{{ t:if _:\n t:.X }}:}} EOF"},
      {"{{\"a", "{{:{{ error:unterminated quoted string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(c.text), c.tokens);
  }
}

TEST(LexerTest, CountsLines) {
  Lexer lexer("a\nb{{.X\n}}\n\nc{{`x\ny`}}{{.Z}}");
  std::string lines;
  for (const Token& token : lexer.tokens()) lines += std::to_string(token.line);
  // text, {{, .X, space, }}, text, {{, raw, }}, {{, .Z, }}, EOF.
  EXPECT_EQ(lines, "1222335566666");
}

}  // namespace
}  // namespace templating
