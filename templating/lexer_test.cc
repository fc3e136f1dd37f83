/*
 * Runs template texts through Lexer and compares the resulting tokens with expected types, values,
 * offsets and error messages. Describe flattens a token list into one string so that the table of
 * splitting cases can be compared as text; the later tests read the tokens directly. Positions are
 * checked by passing a token's byte offset to LineAt and ColumnAt, with lines counted from one and
 * columns from zero. The last two tests aim at internal limits: blocks of searched text and the
 * token buffer's growth. In each test the text has to outlive the lexer, because token values
 * point into it.
 */
#include "templating/lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "templating/ast.h"

namespace templating {
namespace {

// Tokens as "type:value" joined by spaces, with short type names, and "_" before a token that
// follows white space inside the action.
std::string Describe(std::string_view text) {
  // Stays alive through the loop, since the value of an error token points into the lexer rather
  // than into the text.
  Lexer lexer(text);
  std::string out;
  for (const Token& token : lexer.tokens()) {
    if (!out.empty()) out += ' ';
    if (token.space_before) out += "_ ";
    switch (token.type) {
      case TokenType::kText: out += "text"; break;
      case TokenType::kLeftDelim: out += "{{"; break;
      case TokenType::kRightDelim: out += "}}"; break;
      // Here `continue` acts on the loop, not the switch, so the colon and value below are skipped
      // and the end prints as a bare EOF.
      case TokenType::kEof: out += "EOF"; continue;
      case TokenType::kError: out += "error"; break;
      // Words, literals and punctuation all share "t"; their exact types are checked in
      // ClassifiesTheFirstTokenOfAnAction.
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
  // A minus sign trims only with white space on its inner side. In "a {{-3}}" it belongs to the
  // number, so the text keeps its space and two spaces show before "{{": that one and the
  // separator. In "{{.X \t-}} b" the tab goes to the delimiter and the space before it is left
  // over, hence the "_". Error cases have no EOF, because the error token ends the list.
  const Case kCases[] = {
      {"", "EOF"},
      {"abc", "text:abc EOF"},
      {"a{{.X}}b", "text:a {{:{{ t:.X }}:}} text:b EOF"},
      {"a \n{{- .X -}}\n b", "text:a {{:{{ t:.X }}:}} text:b EOF"},
      {"a {{-3}}", "text:a  {{:{{ t:-3 }}:}} EOF"},
      {"a {{-.X}}", "text:a  {{:{{ error:bad number syntax: \"-.X\""},
      {"{{.X  -}} b", "{{:{{ t:.X _ }}:}} text:b EOF"},
      {"{{.X -}} b", "{{:{{ t:.X }}:}} text:b EOF"},  // The space of " -}}" is the delimiter's.
      {"{{.X \t-}} b", "{{:{{ t:.X _ }}:}} text:b EOF"},
      {"{{\"s\" -}} b", "{{:{{ t:\"s\" }}:}} text:b EOF"},
      {"{{1 -2}}", "{{:{{ t:1 _ t:-2 }}:}} EOF"},
      {"{{(1)}}", "{{:{{ t:( t:1 t:) }}:}} EOF"},
      {"a{{/* c */}}b", "text:a text:b EOF"},
      {" {{- /* c */ -}} ", "EOF"},
      {"{{$x := 1}}", "{{:{{ t:$x _ t::= _ t:1 }}:}} EOF"},
      {"{{$ | $x.Y}}", "{{:{{ t:$ _ t:| _ t:$x t:.Y }}:}} EOF"},
      {"{{1+2i -0x1p3 'x' \"s\" `r`}}",
       "{{:{{ t:1+2i _ t:-0x1p3 _ t:'x' _ t:\"s\" _ t:`r` }}:}} EOF"},
      {"{{(.A).B}}", "{{:{{ t:( t:.A t:) t:.B }}:}} EOF"},
      {"{{( .A ) .B}}", "{{:{{ t:( _ t:.A _ t:) _ t:.B }}:}} EOF"},
      {"{{if\n.X}}", "{{:{{ t:if _ t:.X }}:}} EOF"},
      {"{{- .X}}", "{{:{{ t:.X }}:}} EOF"},  // The space of "{{- " is the delimiter's.
      {"{{ .X\t}}", "{{:{{ _ t:.X _ }}:}} EOF"},
      {"{{\"a", "{{:{{ error:unterminated quoted string"},
      // Strings longer than the sixteen bytes they are searched by.
      {"{{\"0123456789abcdefghij\"}}", "{{:{{ t:\"0123456789abcdefghij\" }}:}} EOF"},
      {"{{\"0123456789abcdef\\\"\"}}", "{{:{{ t:\"0123456789abcdef\\\"\" }}:}} EOF"},
      {"{{\"0123456789abcdefghij", "{{:{{ error:unterminated quoted string"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(c.text), c.tokens);
  }
}

TEST(LexerTest, ClassifiesTheFirstTokenOfAnAction) {
  const std::pair<const char*, TokenType> kCases[] = {
      {"if", TokenType::kIf},
      {"end", TokenType::kEnd},
      {"nil", TokenType::kNil},
      {"else", TokenType::kElse},
      {"with", TokenType::kWith},
      {"block", TokenType::kBlock},
      {"break", TokenType::kBreak},
      {"range", TokenType::kRange},
      {"define", TokenType::kDefine},
      {"continue", TokenType::kContinue},
      {"template", TokenType::kTemplate},
      {"true", TokenType::kBool},
      {"false", TokenType::kBool},
      {"iff", TokenType::kIdentifier},
      {"templates", TokenType::kIdentifier},
      {"\xc3\xa9t\xc3\xa9", TokenType::kIdentifier},
      {".", TokenType::kDot},
      {".\xc3\xa9", TokenType::kField},
      {"$", TokenType::kVariable},
      {"$x_1", TokenType::kVariable},
      {".5", TokenType::kNumber},
      {"1.5", TokenType::kNumber},
      {"0x1p-3", TokenType::kNumber},
      {"-1_000", TokenType::kNumber},
      {"1e+5i", TokenType::kNumber},
      {"1+2i", TokenType::kComplex},
      {"'a'", TokenType::kCharConstant},
      {"#", TokenType::kChar},
  };
  for (const auto& [word, type] : kCases) {
    SCOPED_TRACE(word);
    // Needs a name of its own: a temporary string would be gone before the tokens are read.
    const std::string text = std::string("{{") + word + "}}";
    Lexer lexer(text);
    // The four are "{{", the word, "}}" and EOF. A word split in two or rejected changes the
    // count, and the assertion then stops the test before index 1 is read.
    ASSERT_EQ(lexer.tokens().size(), 4u);
    EXPECT_EQ(lexer.tokens()[1].type, type);
    EXPECT_EQ(lexer.tokens()[1].value, word);
  }
}

TEST(LexerTest, EndsWithAnErrorWhereTheTokenStarts) {
  struct Case {
    const char* text;
    const char* message;
    int32_t pos;
  };
  // The offset is not always that of the offending character. The bad U+00D7 is reported at 2,
  // where its field starts, not at 4. An unclosed paren is reported where the closing delimiter
  // starts: in "{{(1 -}}" that is 4, the space belonging to " -}}". An unexpected right paren
  // gives the offset just past it, and an unclosed action the length of the text, as with 4 for
  // "{{.X".
  const Case kCases[] = {
      {"{{.X\xc3\x97}}", "bad character U+00D7 '\xc3\x97'", 2},
      {"{{0b12}}", "bad number syntax: \"0b12\"", 2},
      {"{{1+2}}", "bad number syntax: \"1+2\"", 2},
      {"{{ (}}", "unclosed left paren", 4},
      {"{{(1 -}}", "unclosed left paren", 4},
      {"{{)}}", "unexpected right paren", 3},
      {"{{:}}", "expected :=", 2},
      {"{{\"a\nb\"}}", "unterminated quoted string", 2},
      {"{{'a}}", "unterminated character constant", 2},
      {"{{`a}}", "unterminated raw quoted string", 2},
      {"{{\x01}}", "unrecognized character in action: U+0001", 2},
      {"{{/* a */ }}", "comment ends before closing delimiter", 2},
      {"{{/* a", "unclosed comment", 2},
      {"{{.X", "unclosed action", 4},
      // Names, numbers and white space that run to the end of the text.
      {"{{\"a\" .X", "unclosed action", 8},
      {"{{\"a\" 1 \t", "unclosed action", 9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Lexer lexer(c.text);
    // Taking the last token is valid for any input, as a token list ends with EOF or an error and
    // so is never empty.
    const Token& last = lexer.tokens().back();
    EXPECT_EQ(last.type, TokenType::kError);
    EXPECT_EQ(last.value, c.message);
    EXPECT_EQ(last.pos, c.pos);
  }
}

TEST(LexerTest, LocatesLinesAndColumns) {
  // Has newlines in text, before a closing delimiter and inside a raw string. The raw string
  // starts at 5:3 and holds one newline, so the "}}" after it is at 6:2, behind the two bytes
  // "y`".
  const std::string_view text = "a\nb{{.X\n}}\n\nc{{`x\ny`}}{{.Z}}";
  Lexer lexer(text);
  std::string positions;
  for (const Token& token : lexer.tokens()) {
    positions += std::to_string(LineAt(text, token.pos)) + ":" +
                 std::to_string(ColumnAt(text, token.pos)) + " ";
  }
  // text, {{, .X, }}, text, {{, raw, }}, {{, .Z, }}, EOF.
  EXPECT_EQ(positions, "1:0 2:1 2:3 3:0 3:2 5:1 5:3 6:2 6:4 6:6 6:8 6:10 ");
}

TEST(LexerTest, LocatesTheLineAndColumnOfAnError) {
  struct Case {
    const char* text;
    int32_t line;
    int32_t col;
  };
  // Columns restart after the last newline before the error: in the first case the quote follows a
  // newline and one space, giving 3:1. In the last one the error lies at the end of the text, just
  // after the newline, giving 2:0.
  const Case kCases[] = {
      {"a\n{{.X\n 'b}}", 3, 1},  // unterminated character constant
      {"a\n\n{{-\n/* c", 4, 0},  // unclosed comment, after the trim marker's newline
      {"{{.X\n", 2, 0},          // unclosed action, at the end of the text
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Lexer lexer(c.text);
    const Token& last = lexer.tokens().back();
    EXPECT_EQ(last.type, TokenType::kError);
    EXPECT_EQ(LineAt(c.text, last.pos), c.line);
    EXPECT_EQ(ColumnAt(c.text, last.pos), c.col);
  }
}

TEST(LexerTest, FindsDelimitersAndLinesAcrossBlocksOfText) {
  // The text between actions is searched thirty-two bytes at a time, in halves of sixteen; every
  // token but an error's starts at its offset, from which its line and column are counted.
  struct Case {
    std::string text;
    int actions;
  };
  // The run lengths place the braces around multiples of sixteen and thirty-two: 15 letters put
  // "{{" at bytes 15 and 16, and 31 put it at 31 and 32. The cases expecting no action have single
  // braces at 0 and 16, or 0 and 32, which must not be taken for a pair.
  const Case kCases[] = {
      {std::string(15, 'a') + "{{.X}}", 1},       // "{{" across the end of a block
      {std::string(16, 'a') + "{{.X}}", 1},       // at the start of the next one
      {"{" + std::string(15, 'a') + "{.X}}", 0},  // braces at both ends of a block
      {std::string(31, 'a') + "{{.X}}", 1},
      {std::string(32, 'a') + "{{.X}}" + std::string(32, 'b'), 1},
      {"{" + std::string(31, 'a') + "{.X}}" + std::string(32, 'b'), 0},
      {"a\nb\n{{.X}}\n\nc" + std::string(20, ' ') + "\n{{- .Y}}", 2},
      {std::string(40, '\n') + "{{.X}}" + std::string(5, '\n') + "x", 1},
      {"{{/*" + std::string(20, '\n') + "*/ -}}\n\n{{.X}}", 1},
      {"{{`" + std::string(20, '\n') + "`\n.X}}", 1},
      {std::string(20, '\n') + "a{{.X\n \"b}}", 1},  // an error after them
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Lexer lexer(c.text);
    int actions = 0;
    for (const Token& token : lexer.tokens()) {
      // Line and column are worked out again from the text before the token, independently of
      // LineAt and ColumnAt. For EOF this is the whole text.
      const std::string_view before = std::string_view(c.text).substr(0, token.pos);
      const size_t last_newline = before.rfind('\n');
      // Without an earlier newline the line starts at byte 0; otherwise it starts one past the
      // newline.
      const size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
      // An error's value is its message, which lies outside the text. EOF is not exempt: its value
      // must point at the end of the text.
      if (token.type != TokenType::kError) {
        EXPECT_EQ(token.value.data(), c.text.data() + token.pos);
      }
      EXPECT_EQ(LineAt(c.text, token.pos), 1 + std::count(before.begin(), before.end(), '\n'));
      EXPECT_EQ(ColumnAt(c.text, token.pos), static_cast<int32_t>(before.size() - line_start));
      if (token.type == TokenType::kLeftDelim) ++actions;
    }
    // Catches a missed "{{" as well as one found where there is none.
    EXPECT_EQ(actions, c.actions);
  }
}

TEST(LexerTest, KeepsEveryTokenOfALongAction) {
  // One token per byte, far more than the lexer makes room for at first.
  for (size_t pipes : {0u, 10u, 100u, 1000u, 5000u}) {
    SCOPED_TRACE(pipes);
    const std::string text = "{{" + std::string(pipes, '|') + "}}";
    Lexer lexer(text);
    const std::span<const Token> tokens = lexer.tokens();
    // Besides the pipes there are "{{", "}}" and EOF, so zero pipes still give three tokens. The
    // assertion guards the indexing below.
    ASSERT_EQ(tokens.size(), pipes + 3);
    for (size_t i = 0; i < pipes; ++i) {
      EXPECT_EQ(tokens[i + 1].type, TokenType::kPipe);
      // The first pipe follows the two bytes of "{{", so pipe i sits at offset i + 2. Checking
      // each one shows that tokens written before the buffer grew survive the move.
      EXPECT_EQ(tokens[i + 1].pos, static_cast<int32_t>(i + 2));
    }
    EXPECT_EQ(tokens[pipes + 1].type, TokenType::kRightDelim);
    EXPECT_EQ(tokens.back().type, TokenType::kEof);
    // The copy of the last token after them.
    EXPECT_EQ(tokens.data()[tokens.size()].type, TokenType::kEof);
    // Goes through data() because the copy lies one past the span, where indexing the span itself
    // would be out of range.
    EXPECT_EQ(tokens.data()[tokens.size()].pos, tokens.back().pos);
  }
}

}  // namespace
}  // namespace templating
