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
#include <span>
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
  // For a kString: no escapes and no byte above 0x7F between the quotes, so that the text
  // between them is the string's value.
  bool plain_string = false;
  int32_t pos = 0;   // Byte offset of the token in the text.
  int32_t line = 1;  // Line of its first byte, from 1.
  int32_t col = 0;   // Its byte offset within that line, from 0.
  std::string_view value;

  // The token as error messages quote it: EOF, <keyword>, or the text in quotes.
  std::string Describe() const;
};

class Lexer {
 public:
  explicit Lexer(std::string_view input);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // All tokens, ending with kEof or kError. Values point into the input or into this lexer. A
  // copy of the last token follows them in memory, so that a reader may look one token past it.
  std::span<const Token> tokens() const { return {tokens_.data(), tokens_.size() - 1}; }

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
  void AddToken(TokenType type, size_t start, size_t end, bool plain_string = false);
  // Appends a token for the bytes from start_ to pos_, and moves start_ to pos_.
  void Emit(TokenType type);
  void Ignore() { start_ = pos_; }
  // The offset of the first newline from `at` on, or npos.
  size_t NewlineFrom(size_t at) const;
  // Sets the line and column of every token from its position, counting the newlines forward
  // once: a token never starts before the one ahead of it.
  void CountLines();

  std::string_view input_;
  size_t start_ = 0;
  size_t pos_ = 0;
  bool space_before_ = false;  // The next token follows white space inside the action.
  int paren_depth_ = 0;
  std::string error_;
  std::vector<Token> tokens_;  // tokens() and the copy of its last token.
};

}  // namespace templating

#endif  // TEMPLATING_LEXER_H_
