#include "templating/lexer.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "templating/format.h"

namespace templating {
namespace {

constexpr size_t kNpos = std::string_view::npos;
constexpr std::string_view kLeftDelimText = "{{";
constexpr std::string_view kRightDelimText = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

// The classes of a byte, as bits: one table look-up answers each test the lexer makes per byte.
enum ByteClass : uint8_t {
  kSpaceByte = 1 << 0,        // ' ', '\t', '\r', '\n'
  kWordByte = 1 << 1,         // ASCII letters, digits and '_'
  kDecimalByte = 1 << 2,      // Digits of a decimal number, with the separator '_'.
  kHexByte = 1 << 3,          // Digits of a hexadecimal number, with '_'.
  kOctalByte = 1 << 4,        // Digits of an octal number, with '_'.
  kBinaryByte = 1 << 5,       // Digits of a binary number, with '_'.
  kTerminatorByte = 1 << 6,   // Ends a name: white space and . , | : ( )
  kPlainQuotedByte = 1 << 7,  // Needs no check inside quotes: ASCII but '"', '\'', '\\' and '\n'.
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> classes{};
  auto add = [&classes](std::string_view bytes, uint8_t byte_class) {
    for (char c : bytes) classes[static_cast<unsigned char>(c)] |= byte_class;
  };
  add(" \t\r\n", kSpaceByte);
  add("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", kWordByte);
  add("0123456789_", kDecimalByte);
  add("0123456789abcdefABCDEF_", kHexByte);
  add("01234567_", kOctalByte);
  add("01_", kBinaryByte);
  add(" \t\r\n.,|:()", kTerminatorByte);
  for (size_t c = 0; c < 0x80; ++c) classes[c] |= kPlainQuotedByte;
  for (char c : std::string_view("\"'\\\n")) {
    classes[static_cast<unsigned char>(c)] &= static_cast<uint8_t>(~kPlainQuotedByte);
  }
  return classes;
}

constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

bool IsClass(char c, uint8_t byte_class) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

bool IsSpaceByte(char c) { return IsClass(c, kSpaceByte); }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

bool IsPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

// Letters and digits of identifiers: ASCII ones, '_', and non-ASCII letters (every code point
// from U+00C0 on except a few symbols of Latin-1, which is close enough for names).
bool IsAlphaNumeric(uint32_t r) {
  if (r < 0x80) return IsClass(static_cast<char>(r), kWordByte);
  if (r == 0xFFFD) return false;
  if (r < 0x100)
    return r == 0xAA || r == 0xB5 || r == 0xBA || (r >= 0xC0 && r != 0xD7 && r != 0xF7);
  return true;
}

// The scanners below take the text and an offset in it, and never read past the end.

// The offset of the first byte from `at` on that is not of `byte_class`.
size_t EndOfRun(std::string_view text, size_t at, uint8_t byte_class) {
  while (at < text.size() && IsClass(text[at], byte_class)) ++at;
  return at;
}

// EndOfAlphaNumeric() from a non-ASCII byte on.
size_t EndOfNonAsciiAlphaNumeric(std::string_view text, size_t at) {
  for (;;) {
    const auto [r, width] = DecodeRune(text, at);
    if (!IsAlphaNumeric(r)) return at;
    at = EndOfRun(text, at + static_cast<size_t>(width), kWordByte);
    if (at >= text.size() || IsAscii(text[at])) return at;
  }
}

// The end of the letters and digits from `at` on. Declared inline, as GCC would otherwise keep
// the ASCII loop, which nearly every name needs alone, out of line.
inline size_t EndOfAlphaNumeric(std::string_view text, size_t at) {
  at = EndOfRun(text, at, kWordByte);
  if (at < text.size() && !IsAscii(text[at])) return EndOfNonAsciiAlphaNumeric(text, at);
  return at;
}

bool IsRightDelimAt(std::string_view text, size_t at) {
  return at + 2 <= text.size() && text[at] == '}' && text[at + 1] == '}';
}

// " -}}": a white-space character and a hyphen before the delimiter.
bool IsTrimmedRightDelimAt(std::string_view text, size_t at) {
  return at + 4 <= text.size() && IsSpaceByte(text[at]) && text[at + 1] == '-' &&
         IsRightDelimAt(text, at + 2);
}

// "- " after a "{{": a hyphen and a white-space character.
bool IsLeftTrimMarkerAt(std::string_view text, size_t at) {
  return at + 2 <= text.size() && text[at] == '-' && IsSpaceByte(text[at + 1]);
}

// The end of the white space that starts at `at`, less the space of a trim marker " -}}", which
// belongs to the right delimiter.
size_t EndOfSpace(std::string_view text, size_t at) {
  at = EndOfRun(text, at, kSpaceByte);
  if (at < text.size() && text[at] == '-' && IsRightDelimAt(text, at + 1)) --at;
  return at;
}

// Whether a name may end before `at`. Bytes of 0x80 and more never end one, so the test needs no
// decoding.
bool IsTerminatorAt(std::string_view text, size_t at) {
  return at >= text.size() || IsClass(text[at], kTerminatorByte) || IsRightDelimAt(text, at);
}

struct NumberScan {
  size_t end;
  // False if a letter or digit follows the number; end is then past it, for the message.
  bool well_formed;
  TokenType type;  // kNumber or kComplex.
};

// A number from `at` on: sign, base prefix, digits, fraction, exponent and imaginary 'i'.
NumberScan ScanNumber(std::string_view text, size_t at) {
  auto accept_either = [text, &at](char a, char b) {
    if (at < text.size() && (text[at] == a || text[at] == b)) {
      ++at;
      return true;
    }
    return false;
  };
  auto accept = [&accept_either](char c) { return accept_either(c, c); };
  accept_either('+', '-');
  uint8_t digits = kDecimalByte;
  if (accept('0')) {
    if (accept_either('x', 'X')) {
      digits = kHexByte;
    } else if (accept_either('o', 'O')) {
      digits = kOctalByte;
    } else if (accept_either('b', 'B')) {
      digits = kBinaryByte;
    }
  }
  at = EndOfRun(text, at, digits);
  if (accept('.')) at = EndOfRun(text, at, digits);
  if (digits == kDecimalByte && accept_either('e', 'E')) {
    accept_either('+', '-');
    at = EndOfRun(text, at, kDecimalByte);
  }
  if (digits == kHexByte && accept_either('p', 'P')) {
    accept_either('+', '-');
    at = EndOfRun(text, at, kDecimalByte);
  }
  accept('i');
  if (at < text.size()) {
    if (IsClass(text[at], kWordByte)) return {at + 1, false, TokenType::kNumber};
    if (!IsAscii(text[at])) {
      const auto [r, width] = DecodeRune(text, at);
      if (IsAlphaNumeric(r)) return {at + static_cast<size_t>(width), false, TokenType::kNumber};
    }
  }
  return {at, true, TokenType::kNumber};
}

// A number, or a complex constant such as 1+2i: two numbers with no space between, ending in 'i'.
NumberScan ScanNumberOrComplex(std::string_view text, size_t at) {
  NumberScan number = ScanNumber(text, at);
  if (number.well_formed && number.end < text.size() &&
      (text[number.end] == '+' || text[number.end] == '-')) {
    number = ScanNumber(text, number.end);
    number.well_formed = number.well_formed && text[number.end - 1] == 'i';
    number.type = TokenType::kComplex;
  }
  return number;
}

struct QuotedScan {
  size_t end;  // npos if a line end or the end of the text comes before the closing quote.
  bool plain;  // No backslash and no byte above 0x7F between the quotes.
};

// A quoted string or character constant whose opening `quote` is at `at`. Backslash escapes are
// skipped (the parser decodes them). The bytes of a multibyte character are all 0x80 or more, so
// none of them is a quote, a backslash or a line end, and the scan needs no decoding.
QuotedScan ScanQuoted(std::string_view text, size_t at, char quote) {
  ++at;
  bool plain = true;
  for (;;) {
    at = EndOfRun(text, at, kPlainQuotedByte);
    if (at >= text.size() || text[at] == '\n') return {kNpos, false};
    const char c = text[at++];
    if (c == quote) return {at, plain};
    if (c == '\\') {
      plain = false;
      if (at >= text.size() || text[at] == '\n') return {kNpos, false};
      ++at;
    } else if (!IsAscii(c)) {
      plain = false;
    }
  }
}

// The type of a word inside an action: a keyword, a boolean or a function name.
TokenType WordType(std::string_view word) {
  switch (word.size()) {
    case 2:
      if (word == "if") return TokenType::kIf;
      break;
    case 3:
      if (word == "end") return TokenType::kEnd;
      if (word == "nil") return TokenType::kNil;
      break;
    case 4:
      if (word == "else") return TokenType::kElse;
      if (word == "with") return TokenType::kWith;
      if (word == "true") return TokenType::kBool;
      break;
    case 5:
      if (word == "block") return TokenType::kBlock;
      if (word == "break") return TokenType::kBreak;
      if (word == "range") return TokenType::kRange;
      if (word == "false") return TokenType::kBool;
      break;
    case 6:
      if (word == "define") return TokenType::kDefine;
      break;
    case 8:
      if (word == "continue") return TokenType::kContinue;
      if (word == "template") return TokenType::kTemplate;
      break;
    default:
      break;
  }
  return TokenType::kIdentifier;
}

// U+0041 'A' for printable code points, U+0001 for the others.
std::string DescribeRune(uint32_t r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", r);
  std::string out = buf;
  if (IsPrintRune(r)) {
    out.append(" '");
    AppendRune(&out, r);
    out.push_back('\'');
  }
  return out;
}

}  // namespace

std::string Token::Describe() const {
  if (type == TokenType::kEof) return "EOF";
  if (type == TokenType::kError) return std::string(value);
  if (type > TokenType::kKeyword) {
    std::string out(1, '<');
    out.append(value);
    out.push_back('>');
    return out;
  }
  if (value.size() > 10) {
    // The first ten characters, quoted, then an ellipsis.
    size_t end = 0;
    for (int n = 0; n < 10 && end < value.size(); ++n) end += DecodeRune(value, end).second;
    std::string out;
    AppendQuoted(&out, value.substr(0, end));
    out.append("...");
    return out;
  }
  return Quote(value);
}

Lexer::Lexer(std::string_view input) : input_(input) {
  // A typical page has about one token for every eight bytes; room for one every six saves
  // growing the vector for most.
  tokens_.reserve(input.size() / 6 + 16);
  State state = State::kText;
  while (state != State::kDone) {
    switch (state) {
      case State::kText:
        state = LexText();
        break;
      case State::kLeftDelim:
        state = LexLeftDelim();
        break;
      case State::kInsideAction:
        state = LexInsideAction();
        break;
      case State::kDone:
        break;
    }
  }
  CountLines();
  tokens_.push_back(tokens_.back());
}

inline size_t Lexer::NewlineFrom(size_t at) const {
  if (at >= input_.size()) return kNpos;
  const void* newline = std::memchr(input_.data() + at, '\n', input_.size() - at);
  return newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - input_.data())
                            : kNpos;
}

void Lexer::CountLines() {
  int32_t line = 1;
  size_t line_start = 0;
  size_t line_end = NewlineFrom(0);
  for (Token& token : tokens_) {
    const size_t pos = static_cast<size_t>(token.pos);
    while (pos > line_end) {
      ++line;
      line_start = line_end + 1;
      line_end = NewlineFrom(line_start);
    }
    token.line = line;
    token.col = static_cast<int32_t>(pos - line_start);
  }
}

inline void Lexer::AddToken(TokenType type, size_t start, size_t end, bool plain_string) {
  tokens_.push_back(Token{type, space_before_, plain_string, static_cast<int32_t>(start), 0, 0,
                          std::string_view(input_.data() + start, end - start)});
  space_before_ = false;
}

inline void Lexer::Emit(TokenType type) {
  AddToken(type, start_, pos_);
  Ignore();
}

Lexer::State Lexer::Error(size_t pos, std::string message) {
  error_ = std::move(message);
  tokens_.push_back(
      Token{TokenType::kError, space_before_, false, static_cast<int32_t>(pos), 0, 0, error_});
  return State::kDone;
}

Lexer::State Lexer::BadCharacter(size_t start, size_t at) {
  return Error(start, "bad character " + DescribeRune(DecodeRune(input_, at).first));
}

// LexText, LexLeftDelim and LexRightDelim run once per action and are declared inline, so that
// GCC merges them into their callers' loops, saving a call and its register saves each time.

inline Lexer::State Lexer::LexText() {
  const size_t x = input_.find(kLeftDelimText, pos_);
  if (x != kNpos) {
    if (x > pos_) {
      pos_ = x;
      // "{{- " trims the white space before it from the text.
      if (IsLeftTrimMarkerAt(input_, pos_ + kLeftDelimText.size())) {
        while (pos_ > start_ && IsSpaceByte(input_[pos_ - 1])) --pos_;
      }
      if (pos_ > start_) Emit(TokenType::kText);
      pos_ = x;
      Ignore();
    }
    return State::kLeftDelim;
  }
  pos_ = input_.size();
  if (pos_ > start_) Emit(TokenType::kText);
  Emit(TokenType::kEof);
  return State::kDone;
}

inline Lexer::State Lexer::LexLeftDelim() {
  pos_ += kLeftDelimText.size();
  const size_t after_marker = IsLeftTrimMarkerAt(input_, pos_) ? 2 : 0;
  if (input_.substr(pos_ + after_marker).starts_with(kLeftComment)) {
    pos_ += after_marker;
    Ignore();
    return LexComment();
  }
  Emit(TokenType::kLeftDelim);
  pos_ += after_marker;
  Ignore();
  paren_depth_ = 0;
  return State::kInsideAction;
}

Lexer::State Lexer::LexComment() {
  pos_ += kLeftComment.size();
  const size_t x = input_.find(kRightComment, pos_);
  if (x == kNpos) return Error(start_, "unclosed comment");
  pos_ = x + kRightComment.size();
  const bool trim = IsTrimmedRightDelimAt(input_, pos_);
  if (!trim && !IsRightDelimAt(input_, pos_)) {
    return Error(start_, "comment ends before closing delimiter");
  }
  if (trim) pos_ += 2;
  pos_ += kRightDelimText.size();
  if (trim) pos_ = EndOfRun(input_, pos_, kSpaceByte);
  Ignore();
  return State::kText;
}

inline Lexer::State Lexer::LexRightDelim(size_t at, bool trim) {
  if (paren_depth_ != 0) return Error(at, "unclosed left paren");
  if (trim) at += 2;
  const size_t end = at + kRightDelimText.size();
  AddToken(TokenType::kRightDelim, at, end);
  pos_ = trim ? EndOfRun(input_, end, kSpaceByte) : end;
  Ignore();
  return State::kText;
}

// Each token is chosen by its first byte. The loop keeps its offsets in locals and leaves
// start_ and pos_ behind until the action ends.
Lexer::State Lexer::LexInsideAction() {
  const std::string_view text = input_;
  size_t at = pos_;
  for (;;) {
    if (at >= text.size()) return Error(at, "unclosed action");
    const size_t start = at;
    TokenType type;
    bool plain_string = false;
    switch (text[at]) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        at = EndOfSpace(text, at);
        if (at == start) return LexRightDelim(at, true);
        space_before_ = true;
        continue;
      case '}':
        if (IsRightDelimAt(text, at)) return LexRightDelim(at, false);
        ++at;
        type = TokenType::kChar;
        break;
      case '.':
        // ".Field", or a number such as ".5".
        if (at + 1 < text.size() && !IsDecimalDigit(text[at + 1])) {
          at = EndOfAlphaNumeric(text, at + 1);
          if (!IsTerminatorAt(text, at)) return BadCharacter(start, at);
          // A '.' with no name after it is dot itself.
          type = at == start + 1 ? TokenType::kDot : TokenType::kField;
          break;
        }
        [[fallthrough]];
      case '+':
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        const NumberScan number = ScanNumberOrComplex(text, at);
        at = number.end;
        if (!number.well_formed) {
          return Error(start, "bad number syntax: " + Quote(text.substr(start, at - start)));
        }
        type = number.type;
        break;
      }
      case '=':
        ++at;
        type = TokenType::kAssign;
        break;
      case ':':
        if (at + 1 >= text.size() || text[at + 1] != '=') return Error(start, "expected :=");
        at += 2;
        type = TokenType::kDeclare;
        break;
      case '|':
        ++at;
        type = TokenType::kPipe;
        break;
      case '"': {
        const QuotedScan quoted = ScanQuoted(text, at, '"');
        if (quoted.end == kNpos) return Error(start, "unterminated quoted string");
        at = quoted.end;
        plain_string = quoted.plain;
        type = TokenType::kString;
        break;
      }
      case '\'':
        at = ScanQuoted(text, at, '\'').end;
        if (at == kNpos) return Error(start, "unterminated character constant");
        type = TokenType::kCharConstant;
        break;
      case '`':
        at = text.find('`', at + 1);
        if (at == kNpos) return Error(start, "unterminated raw quoted string");
        ++at;
        type = TokenType::kRawString;
        break;
      case '$':
        at = EndOfAlphaNumeric(text, at + 1);
        if (!IsTerminatorAt(text, at)) return BadCharacter(start, at);
        type = TokenType::kVariable;
        break;
      case '(':
        ++at;
        ++paren_depth_;
        type = TokenType::kLeftParen;
        break;
      case ')':
        ++at;
        AddToken(TokenType::kRightParen, start, at);
        if (--paren_depth_ < 0) return Error(at, "unexpected right paren");
        continue;
      default:
        if (IsClass(text[at], kWordByte) ||
            (!IsAscii(text[at]) && IsAlphaNumeric(DecodeRune(text, at).first))) {
          at = EndOfAlphaNumeric(text, at);
          if (!IsTerminatorAt(text, at)) return BadCharacter(start, at);
          type = WordType(std::string_view(text.data() + start, at - start));
        } else if (IsPrintableAscii(text[at])) {
          ++at;
          type = TokenType::kChar;
        } else {
          return Error(start, "unrecognized character in action: " +
                                  DescribeRune(DecodeRune(text, at).first));
        }
        break;
    }
    AddToken(type, start, at, plain_string);
    // Most tokens are followed by a space. Skipping it here spares the jump through the switch,
    // which is hard to predict.
    if (at < text.size() && IsSpaceByte(text[at])) {
      const size_t space_start = at;
      at = EndOfSpace(text, at);
      if (at > space_start) space_before_ = true;
    }
  }
}

}  // namespace templating
