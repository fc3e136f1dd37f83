// templating/lexer.h
//
// Splits a template text into tokens: text between actions, the delimiters "{{" and "}}" with
// their trim markers applied (the white space they remove never reaches a token), and inside an
// action the words, literals and punctuation the parser needs. White space inside an action makes
// no token: the token after it records that it was there, which is all the parser asks (a field
// right after a term extends it; one after a space starts a new operand). Comments are consumed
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

enum class TokenType : uint8_t {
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
  bool space_before = false;  // White space inside the action comes right before the token.
  int32_t pos = 0;            // Byte offset of the token in the text.
  int32_t line = 1;           // Line of its first byte, from 1.
  int32_t col = 0;            // Its byte offset within that line, from 0.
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

  // Appends a token for the bytes from `start` to `end`, taking the space_before_ mark. Tokens
  // come in order of position.
  void AddToken(TokenType type, size_t start, size_t end);
  // Appends a token for the bytes from start_ to pos_, and moves start_ to pos_.
  void Emit(TokenType type);
  void Ignore() { start_ = pos_; }
  // The offset of the first newline from `at` on, or npos.
  size_t NewlineFrom(size_t at) const;
  // Moves line_ and line_start_ on to the line of the byte at `pos`, which is never before the
  // line of the previous call: the newlines are counted forward from there.
  void FindLine(size_t pos);

  std::string_view input_;
  size_t start_ = 0;
  size_t pos_ = 0;
  int32_t line_ = 1;           // The line FindLine() found last.
  size_t line_start_ = 0;      // Where line_ starts.
  size_t line_end_;            // The offset of the newline that ends line_, or npos.
  bool space_before_ = false;  // The next token follows white space inside the action.
  int paren_depth_ = 0;
  std::string error_;
  std::vector<Token> tokens_;
};

}  // namespace templating

#endif  // TEMPLATING_LEXER_H_
