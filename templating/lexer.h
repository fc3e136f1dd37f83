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
#include <memory>
#include <span>
#include <string>
#include <string_view>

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
  // Byte offset of the token in the text. Only error messages need its line and column, which
  // they count from the text (LineAt and ColumnAt of ast.h).
  int32_t pos = 0;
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
  std::span<const Token> tokens() const { return {tokens_.get(), token_count_}; }

 private:
  // Frees the memory of the tokens; Token is trivially destructible, so none needs destroying.
  struct FreeTokens {
    void operator()(Token* tokens) const;
  };

  // Writes all tokens from the start of the buffer on and returns the end of them. Its state
  // lives in locals, which the compiler keeps in registers across the whole text.
  Token* Lex();
  // Moves the tokens before `end` into a buffer of twice the capacity and returns their new end.
  Token* Grow(Token* end);
  // Appends a kError token with `message` at byte `pos` after the tokens before `out`, and
  // returns the end of them.
  Token* Fail(Token* out, bool space_before, size_t pos, std::string message);

  std::string_view input_;
  std::string error_;  // The message of a kError token.
  // Memory for token_capacity_ tokens, of which the first token_count_ + 1 are constructed:
  // tokens() and the copy of its last token.
  std::unique_ptr<Token[], FreeTokens> tokens_;
  size_t token_capacity_ = 0;
  size_t token_count_ = 0;
};

}  // namespace templating

#endif  // TEMPLATING_LEXER_H_
