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
  State LexRightDelim(bool trim);
  State LexInsideAction();
  State LexSpace();
  // Moves past a run of letters, digits and underscores; returns the character that ends it.
  uint32_t SkipAlphaNumeric();
  State LexQuoted(char quote, TokenType type, const char* unterminated);
  State LexRawQuote();
  State LexNumber();
  State LexIdentifier();
  State LexFieldOrVariable(TokenType type);
  bool ScanNumber();
  bool AtTerminator() const;
  bool AtRightDelim(bool* trim) const;
  State Error(std::string message);

  uint32_t Peek(int* size = nullptr) const;
  uint32_t Next();
  bool Accept(std::string_view valid);
  void AcceptRun(std::string_view valid);

  void Emit(TokenType type);
  void Ignore() { start_ = pos_; }
  // The line of the byte at start_. Tokens start in increasing order, so the search goes on
  // from the line of the previous one.
  int32_t StartLine();

  std::string_view input_;
  size_t start_ = 0;
  size_t pos_ = 0;
  std::vector<int32_t> line_starts_;
  size_t start_line_index_ = 0;  // Index in line_starts_ of the line holding start_.
  int paren_depth_ = 0;
  std::string error_;
  std::vector<Token> tokens_;
};

}  // namespace templating

#endif  // TEMPLATING_LEXER_H_
