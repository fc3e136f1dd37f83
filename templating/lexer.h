// templating/lexer.h
//
// Splits a template text into tokens: text between actions, the delimiters "{{" and "}}" with
// their trim markers applied (the white space they remove never reaches a token), and inside an
// action the words, literals, punctuation and spaces the parser needs. Comments are consumed
// here. A lexical error ends the token list with a kError token carrying the message.
//
// Thread safety: thread-compatible.

#ifndef TEMPLATING_LEXER_H_
#define TEMPLATING_LEXER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace templating {

enum class TokenType {
  kError,         // Lexical error; value is the message.
  kBool,          // true, false
  kChar,          // Printable ASCII punctuation not otherwise classified, such as ','.
  kCharConstant,  // 'a'
  kComplex,       // 1+2i
  kAssign,        // =
  kDeclare,       // :=
  kEof,
  kField,       // .Name
  kIdentifier,  // A function name.
  kLeftDelim,   // {{
  kLeftParen,   // (
  kNumber,      // A numeric constant.
  kPipe,        // |
  kRawString,   // `raw`
  kRightDelim,  // }}
  kRightParen,  // )
  kSpace,       // A run of white space inside an action.
  kString,      // "quoted"
  kText,        // Text outside actions.
  kVariable,    // $name, or $ alone.
  // Keywords; their text prints in angle brackets in error messages.
  kKeyword,  // Marker only, never produced.
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Token {
  TokenType type = TokenType::kEof;
  int32_t pos = 0;   // Byte offset of the token in the text.
  int32_t line = 1;  // Line of its first byte, from 1.
  std::string_view value;

  // The token as error messages quote it: EOF, <keyword>, or the text in quotes.
  std::string Describe() const;
};

class Lexer {
 public:
  explicit Lexer(std::string_view input);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // All tokens, ending with kEof or kError. Values point into the input or into this lexer.
  const std::vector<Token>& tokens() const { return tokens_; }
  // The byte offset at which each line starts: 0 for line 1, then one past every newline.
  const std::vector<int32_t>& line_starts() const { return line_starts_; }

 private:
  enum class State { kText, kLeftDelim, kInsideAction, kDone };

  State LexText();
  State LexLeftDelim();
  State LexComment();
  // Lexes the tokens of an action, up to its right delimiter.
  State LexInsideAction();
  // Emits the "}}" at `at`, or after the trim marker " -" there if `trim`, unless a parenthesis
  // is still open.
  State LexRightDelim(size_t at, bool trim);
  // Ends the token list with an error token at byte `pos`.
  State Error(size_t pos, std::string message);
  // Reports the character at `at`, which ends the name from `start` without a terminator.
  State BadCharacter(size_t start, size_t at);

  // Appends a token for the bytes from `start` to `end`. Tokens come in order of position.
  void AddToken(TokenType type, size_t start, size_t end);
  // Appends a token for the bytes from start_ to pos_, and moves start_ to pos_.
  void Emit(TokenType type);
  void Ignore() { start_ = pos_; }
  // The line of the byte at `pos`, which is never before that of the previous call: the search
  // goes on from the line found then.
  int32_t LineOf(size_t pos);

  std::string_view input_;
  size_t start_ = 0;
  size_t pos_ = 0;
  std::vector<int32_t> line_starts_;
  int32_t line_ = 1;                                 // The line LineOf() found last.
  size_t next_line_start_ = std::string_view::npos;  // Where the line after line_ starts.
  int paren_depth_ = 0;
  std::string error_;
  std::vector<Token> tokens_;
};

}  // namespace templating

#endif  // TEMPLATING_LEXER_H_
