#include "templating/lexer.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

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
// belongs to the right delimiter. Declared inline, as most tokens are followed by white space.
inline size_t EndOfSpace(std::string_view text, size_t at) {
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

// Whether `word`, which has the size of `keyword`, is that keyword. The size is a constant, so
// the compiler turns the comparison into a load or two.
template <size_t kSize>
bool Spells(std::string_view word, const char (&keyword)[kSize]) {
  return std::memcmp(word.data(), keyword, kSize - 1) == 0;
}

// The type of a word inside an action: a keyword, a boolean or a function name.
TokenType WordType(std::string_view word) {
  switch (word.size()) {
    case 2:
      if (Spells(word, "if")) return TokenType::kIf;
      break;
    case 3:
      if (Spells(word, "end")) return TokenType::kEnd;
      if (Spells(word, "nil")) return TokenType::kNil;
      break;
    case 4:
      if (Spells(word, "else")) return TokenType::kElse;
      if (Spells(word, "with")) return TokenType::kWith;
      if (Spells(word, "true")) return TokenType::kBool;
      break;
    case 5:
      if (Spells(word, "block")) return TokenType::kBlock;
      if (Spells(word, "break")) return TokenType::kBreak;
      if (Spells(word, "range")) return TokenType::kRange;
      if (Spells(word, "false")) return TokenType::kBool;
      break;
    case 6:
      if (Spells(word, "define")) return TokenType::kDefine;
      break;
    case 8:
      if (Spells(word, "continue")) return TokenType::kContinue;
      if (Spells(word, "template")) return TokenType::kTemplate;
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

// The message for the character at `at`, which ends a name without being a terminator.
std::string BadCharacterMessage(std::string_view text, size_t at) {
  return "bad character " + DescribeRune(DecodeRune(text, at).first);
}

// The offset of the first "{{" from `at` on, or npos.
size_t FindLeftDelim(std::string_view text, size_t at) {
  while (at < text.size()) {
    const void* brace = std::memchr(text.data() + at, '{', text.size() - at);
    if (brace == nullptr) break;
    at = static_cast<size_t>(static_cast<const char*>(brace) - text.data()) + 1;
    if (at < text.size() && text[at] == '{') return at - 1;
  }
  return kNpos;
}

// The offset of the first newline from `at` on, or the size of the text if there is none.
size_t NewlineFrom(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  const void* newline = std::memchr(text.data() + at, '\n', text.size() - at);
  return newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - text.data())
                            : text.size();
}

// The line and column of offsets in the text, asked for in increasing order: the newlines are
// counted forward once.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text), line_end_(NewlineFrom(text, 0)) {}

  // Moves to the line of `pos`, which is not before the last offset moved to.
  void MoveTo(size_t pos) {
    while (pos > line_end_) {
      ++line_;
      line_start_ = line_end_ + 1;
      line_end_ = NewlineFrom(text_, line_start_);
    }
  }
  int32_t Line() const { return line_; }
  // The column of `pos` on the current line.
  int32_t Column(size_t pos) const { return static_cast<int32_t>(pos - line_start_); }

 private:
  std::string_view text_;
  int32_t line_ = 1;
  size_t line_start_ = 0;
  size_t line_end_;  // The offset of the current line's newline, or the size of the text.
};

// Constructs at `out` the token for the bytes of `text` from `start` to `end`, and returns the
// place of the next token.
Token* PutToken(Token* out, TokenType type, bool space_before, std::string_view text, size_t start,
                size_t end, LineCounter& lines, bool plain_string = false) {
  lines.MoveTo(start);
  return new (out) Token{type,
                         space_before,
                         plain_string,
                         static_cast<int32_t>(start),
                         lines.Line(),
                         lines.Column(start),
                         std::string_view(text.data() + start, end - start)} +
         1;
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

static_assert(std::is_trivially_copyable_v<Token> && std::is_trivially_destructible_v<Token>);

Lexer::Lexer(std::string_view input) : input_(input) {
  // A typical page has about one token for every eight bytes; room for one every six saves
  // growing the buffer for most.
  token_capacity_ = input.size() / 6 + 16;
  tokens_.reset(static_cast<Token*>(::operator new(token_capacity_ * sizeof(Token))));
  Token* end = Lex();
  token_count_ = static_cast<size_t>(end - tokens_.get());
  if (token_count_ == token_capacity_) end = Grow(end);
  new (end) Token(end[-1]);
}

void Lexer::FreeTokens::operator()(Token* tokens) const { ::operator delete(tokens); }

Token* Lexer::Grow(Token* end) {
  const size_t count = static_cast<size_t>(end - tokens_.get());
  token_capacity_ *= 2;
  std::unique_ptr<Token[], FreeTokens> grown(
      static_cast<Token*>(::operator new(token_capacity_ * sizeof(Token))));
  std::memcpy(static_cast<void*>(grown.get()), tokens_.get(), count * sizeof(Token));
  tokens_ = std::move(grown);
  return tokens_.get() + count;
}

Token* Lexer::Fail(Token* out, bool space_before, size_t pos, std::string message) {
  error_ = std::move(message);
  if (out == tokens_.get() + token_capacity_) out = Grow(out);
  // Errors are rare: their line is counted from the start of the text.
  LineCounter lines(input_);
  lines.MoveTo(pos);
  new (out) Token{TokenType::kError, space_before,      false, static_cast<int32_t>(pos),
                  lines.Line(),      lines.Column(pos), error_};
  return out + 1;
}

Token* Lexer::Lex() {
  const std::string_view text = input_;
  Token* out = tokens_.get();
  Token* out_end = out + token_capacity_;
  LineCounter lines(text);
  size_t at = 0;
  for (;;) {
    // Room for the text and the delimiter or kEof after it.
    if (out_end - out < 2) {
      out = Grow(out);
      out_end = tokens_.get() + token_capacity_;
    }
    // Text, up to the next left delimiter.
    const size_t left_delim = FindLeftDelim(text, at);
    if (left_delim == kNpos) {
      if (at < text.size())
        out = PutToken(out, TokenType::kText, false, text, at, text.size(), lines);
      return PutToken(out, TokenType::kEof, false, text, text.size(), text.size(), lines);
    }
    size_t text_end = left_delim;
    // "{{- " trims the white space before it from the text.
    if (IsLeftTrimMarkerAt(text, left_delim + kLeftDelimText.size())) {
      while (text_end > at && IsSpaceByte(text[text_end - 1])) --text_end;
    }
    if (text_end > at) out = PutToken(out, TokenType::kText, false, text, at, text_end, lines);
    at = left_delim + kLeftDelimText.size();
    if (IsLeftTrimMarkerAt(text, at)) at += 2;

    if (text.substr(at).starts_with(kLeftComment)) {
      const size_t comment = at;
      const size_t x = text.find(kRightComment, comment + kLeftComment.size());
      if (x == kNpos) return Fail(out, false, comment, "unclosed comment");
      at = x + kRightComment.size();
      const bool trim = IsTrimmedRightDelimAt(text, at);
      if (!trim && !IsRightDelimAt(text, at)) {
        return Fail(out, false, comment, "comment ends before closing delimiter");
      }
      if (trim) at += 2;
      at += kRightDelimText.size();
      if (trim) at = EndOfRun(text, at, kSpaceByte);
      continue;
    }
    out = PutToken(out, TokenType::kLeftDelim, false, text, left_delim,
                   left_delim + kLeftDelimText.size(), lines);

    // The tokens of the action, up to its right delimiter. Each is chosen by its first byte.
    bool space_before = false;  // The next token follows white space inside the action.
    int paren_depth = 0;
    bool in_action = true;
    while (in_action) {
      if (out == out_end) {
        out = Grow(out);
        out_end = tokens_.get() + token_capacity_;
      }
      if (at >= text.size()) return Fail(out, space_before, at, "unclosed action");
      const size_t start = at;
      TokenType type;
      bool plain_string = false;
      switch (text[at]) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
          at = EndOfSpace(text, at);
          if (at == start) {
            // " -}}": the delimiter follows the trim marker, and the white space after it is
            // trimmed from the text.
            if (paren_depth != 0) return Fail(out, space_before, at, "unclosed left paren");
            at += 2;
            out = PutToken(out, TokenType::kRightDelim, space_before, text, at,
                           at + kRightDelimText.size(), lines);
            at = EndOfRun(text, at + kRightDelimText.size(), kSpaceByte);
            in_action = false;
            continue;
          }
          space_before = true;
          continue;
        case '}':
          if (IsRightDelimAt(text, at)) {
            if (paren_depth != 0) return Fail(out, space_before, at, "unclosed left paren");
            out = PutToken(out, TokenType::kRightDelim, space_before, text, at,
                           at + kRightDelimText.size(), lines);
            at += kRightDelimText.size();
            in_action = false;
            continue;
          }
          ++at;
          type = TokenType::kChar;
          break;
        case '.':
          // ".Field", or a number such as ".5".
          if (at + 1 < text.size() && !IsDecimalDigit(text[at + 1])) {
            at = EndOfAlphaNumeric(text, at + 1);
            if (!IsTerminatorAt(text, at))
              return Fail(out, space_before, start, BadCharacterMessage(text, at));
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
            return Fail(out, space_before, start,
                        "bad number syntax: " + Quote(text.substr(start, at - start)));
          }
          type = number.type;
          break;
        }
        case '=':
          ++at;
          type = TokenType::kAssign;
          break;
        case ':':
          if (at + 1 >= text.size() || text[at + 1] != '=')
            return Fail(out, space_before, start, "expected :=");
          at += 2;
          type = TokenType::kDeclare;
          break;
        case '|':
          ++at;
          type = TokenType::kPipe;
          break;
        case '"': {
          const QuotedScan quoted = ScanQuoted(text, at, '"');
          if (quoted.end == kNpos)
            return Fail(out, space_before, start, "unterminated quoted string");
          at = quoted.end;
          plain_string = quoted.plain;
          type = TokenType::kString;
          break;
        }
        case '\'':
          at = ScanQuoted(text, at, '\'').end;
          if (at == kNpos) return Fail(out, space_before, start, "unterminated character constant");
          type = TokenType::kCharConstant;
          break;
        case '`':
          at = text.find('`', at + 1);
          if (at == kNpos) return Fail(out, space_before, start, "unterminated raw quoted string");
          ++at;
          type = TokenType::kRawString;
          break;
        case '$':
          at = EndOfAlphaNumeric(text, at + 1);
          if (!IsTerminatorAt(text, at))
            return Fail(out, space_before, start, BadCharacterMessage(text, at));
          type = TokenType::kVariable;
          break;
        case '(':
          ++at;
          ++paren_depth;
          type = TokenType::kLeftParen;
          break;
        case ')':
          ++at;
          out = PutToken(out, TokenType::kRightParen, space_before, text, start, at, lines);
          space_before = false;
          if (--paren_depth < 0) return Fail(out, space_before, at, "unexpected right paren");
          continue;
        default:
          if (IsClass(text[at], kWordByte) ||
              (!IsAscii(text[at]) && IsAlphaNumeric(DecodeRune(text, at).first))) {
            at = EndOfAlphaNumeric(text, at);
            if (!IsTerminatorAt(text, at))
              return Fail(out, space_before, start, BadCharacterMessage(text, at));
            type = WordType(std::string_view(text.data() + start, at - start));
          } else if (IsPrintableAscii(text[at])) {
            ++at;
            type = TokenType::kChar;
          } else {
            return Fail(
                out, space_before, start,
                "unrecognized character in action: " + DescribeRune(DecodeRune(text, at).first));
          }
          break;
      }
      out = PutToken(out, type, space_before, text, start, at, lines, plain_string);
      space_before = false;
      // Most tokens are followed by a space. Skipping it here spares the jump through the
      // switch, which is hard to predict.
      if (at < text.size() && IsSpaceByte(text[at])) {
        const size_t space_start = at;
        at = EndOfSpace(text, at);
        space_before = at > space_start;
      }
    }
  }
}

}  // namespace templating
