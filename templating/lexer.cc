#include "templating/lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "templating/format.h"

namespace templating {
namespace {

constexpr size_t kNpos = std::string_view::npos;
constexpr std::string_view kLeftDelimText = "{{";
constexpr std::string_view kRightDelimText = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

// The classes of a byte, as bits: one table look-up answers each test the lexer makes per byte.
enum ByteClass : uint16_t {
  kSpaceByte = 1 << 0,        // ' ', '\t', '\r', '\n'
  kWordByte = 1 << 1,         // ASCII letters, digits and '_'
  kDecimalByte = 1 << 2,      // Digits of a decimal number, with the separator '_'.
  kHexByte = 1 << 3,          // Digits of a hexadecimal number, with '_'.
  kOctalByte = 1 << 4,        // Digits of an octal number, with '_'.
  kBinaryByte = 1 << 5,       // Digits of a binary number, with '_'.
  kTerminatorByte = 1 << 6,   // Ends a name: white space and . , | : ( )
  kPlainQuotedByte = 1 << 7,  // Needs no check inside quotes: ASCII but '"', '\'', '\\' and '\n'.
  // Ends a decimal integer where the full scan of a number would end it too: ASCII but letters,
  // digits, '_', '.', '+' and '-'.
  kDecimalEndByte = 1 << 8,
};

constexpr std::array<uint16_t, 256> MakeByteClasses() {
  std::array<uint16_t, 256> classes{};
  auto add = [&classes](std::string_view bytes, uint16_t byte_class) {
    for (char c : bytes) classes[static_cast<unsigned char>(c)] |= byte_class;
  };
  add(" \t\r\n", kSpaceByte);
  add("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", kWordByte);
  add("0123456789_", kDecimalByte);
  add("0123456789abcdefABCDEF_", kHexByte);
  add("01234567_", kOctalByte);
  add("01_", kBinaryByte);
  add(" \t\r\n.,|:()", kTerminatorByte);
  auto remove = [&classes](std::string_view bytes, uint16_t byte_class) {
    for (char c : bytes) {
      classes[static_cast<unsigned char>(c)] &= static_cast<uint16_t>(~byte_class);
    }
  };
  for (size_t c = 0; c < 0x80; ++c) classes[c] |= kPlainQuotedByte | kDecimalEndByte;
  remove("\"'\\\n", kPlainQuotedByte);
  remove("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.+-", kDecimalEndByte);
  return classes;
}

constexpr std::array<uint16_t, 256> kByteClasses = MakeByteClasses();

// What the first byte of a token inside an action makes of it. Looked up in a table, the kind
// chooses the case of a switch that covers them all, which compiles to one jump through a table.
enum class TokenStart : uint8_t {
  kSpace,        // White space, which makes no token.
  kRightBrace,   // The right delimiter, or a kChar.
  kDot,          // A field, dot or a number.
  kSignOrDigit,  // A number.
  kEquals,
  kColon,
  kPipe,
  kQuote,
  kApostrophe,
  kBackquote,
  kDollar,
  kLeftParen,
  kRightParen,
  kWord,      // An ASCII letter that starts a keyword: a keyword or a function name.
  kName,      // Another ASCII letter or '_': a function name.
  kNonAscii,  // A function name if it starts with a letter.
  kOther,     // Other printable ASCII: a kChar.
  kControl,   // Not allowed.
};

constexpr std::array<TokenStart, 256> MakeTokenStarts() {
  std::array<TokenStart, 256> starts{};
  auto set = [&starts](std::string_view bytes, TokenStart start) {
    for (char c : bytes) starts[static_cast<unsigned char>(c)] = start;
  };
  for (size_t c = 0; c < 0x20; ++c) starts[c] = TokenStart::kControl;
  for (size_t c = 0x20; c < 0x7F; ++c) starts[c] = TokenStart::kOther;
  starts[0x7F] = TokenStart::kControl;
  for (size_t c = 0x80; c < 0x100; ++c) starts[c] = TokenStart::kNonAscii;
  set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_", TokenStart::kName);
  set("bcdefinrtw", TokenStart::kWord);  // The first letters of the keywords of WordType().
  set(" \t\r\n", TokenStart::kSpace);
  set("}", TokenStart::kRightBrace);
  set(".", TokenStart::kDot);
  set("+-0123456789", TokenStart::kSignOrDigit);
  set("=", TokenStart::kEquals);
  set(":", TokenStart::kColon);
  set("|", TokenStart::kPipe);
  set("\"", TokenStart::kQuote);
  set("'", TokenStart::kApostrophe);
  set("`", TokenStart::kBackquote);
  set("$", TokenStart::kDollar);
  set("(", TokenStart::kLeftParen);
  set(")", TokenStart::kRightParen);
  return starts;
}

constexpr std::array<TokenStart, 256> kTokenStarts = MakeTokenStarts();

bool IsClass(char c, uint16_t byte_class) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

bool IsSpaceByte(char c) { return IsClass(c, kSpaceByte); }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Letters and digits of identifiers: ASCII ones, '_', and non-ASCII letters (every code point
// from U+00C0 on except a few symbols of Latin-1, which is close enough for names).
bool IsAlphaNumeric(uint32_t r) {
  if (r < 0x80) return IsClass(static_cast<char>(r), kWordByte);
  if (r == 0xFFFD) return false;
  if (r < 0x100)
    return r == 0xAA || r == 0xB5 || r == 0xBA || (r >= 0xC0 && r != 0xD7 && r != 0xF7);
  return true;
}

// The text between actions is searched kBlockSize bytes at a time, where it has that many left:
// as many as a mask of 32 bits has bits.
constexpr size_t kBlockSize = 32;

// A bit for each of the kBlockSize bytes from `bytes` on that is `c`, the first byte's lowest.
uint32_t MatchesInBlock(const char* bytes, char c) {
#if defined(__SSE2__)
  // Two halves of 16 bytes, the width of an SSE2 register.
  const __m128i pattern = _mm_set1_epi8(c);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, pattern))) |
         static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, pattern))) << 16;
#else
  uint32_t matches = 0;
  for (size_t i = 0; i < kBlockSize; ++i) matches |= static_cast<uint32_t>(bytes[i] == c) << i;
  return matches;
#endif
}

// The scanners below take the text and an offset in it, and never read past the end. Those that
// take `ends_inside` are given the byte classes that the last byte of the text is not of: a run of
// one of them that starts inside the text ends inside it, so the loop over it needs no bounds
// check.

// The offset of the first byte from `at` on that is not of `byte_class`.
size_t EndOfRun(std::string_view text, size_t at, uint16_t byte_class) {
  while (at < text.size() && IsClass(text[at], byte_class)) ++at;
  return at;
}

// EndOfRun(), with no bounds check per byte for a class of `ends_inside`.
inline size_t EndOfRun(std::string_view text, size_t at, uint16_t byte_class,
                       uint16_t ends_inside) {
  if ((ends_inside & byte_class) == 0 || at >= text.size()) return EndOfRun(text, at, byte_class);
  while (IsClass(text[at], byte_class)) ++at;
  return at;
}

// EndOfRun() from the byte after `at`, which is of `byte_class`.
inline size_t EndOfRunAfter(std::string_view text, size_t at, uint16_t byte_class,
                            uint16_t ends_inside) {
  if ((ends_inside & byte_class) == 0) return EndOfRun(text, at + 1, byte_class);
  do {
    ++at;
  } while (IsClass(text[at], byte_class));
  return at;
}

// The end of the letters and digits from a non-ASCII byte on.
size_t EndOfNonAsciiAlphaNumeric(std::string_view text, size_t at) {
  for (;;) {
    const auto [r, width] = DecodeRune(text, at);
    if (!IsAlphaNumeric(r)) return at;
    at = EndOfRun(text, at + static_cast<size_t>(width), kWordByte);
    if (at >= text.size() || IsAscii(text[at])) return at;
  }
}

bool IsRightDelimAt(std::string_view text, size_t at) {
  return at + 2 <= text.size() && text[at] == '}' && text[at + 1] == '}';
}

bool IsLeftCommentAt(std::string_view text, size_t at) {
  return at + 2 <= text.size() && text[at] == kLeftComment[0] && text[at + 1] == kLeftComment[1];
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

// Whether `at` holds a space with no hyphen after it: white space that ends no line and is not
// that of a trim marker " -}}". White space after it is taken as the next token's.
bool IsOneSpaceAt(std::string_view text, size_t at) {
  return at + 1 < text.size() && text[at] == ' ' && text[at + 1] != '-';
}

// Whether a name may end before `at`. Bytes of 0x80 and more never end one, so the test needs no
// decoding.
bool IsTerminatorAt(std::string_view text, size_t at) {
  return at >= text.size() || IsClass(text[at], kTerminatorByte) || IsRightDelimAt(text, at);
}

// SkipName() past the ASCII letters and digits of a name, at a byte that is not a terminator.
// Always inlined: every name that ends at a "}}" comes here, and the lexer's loop is so large that
// GCC would otherwise call it out of line.
[[gnu::always_inline]] inline bool SkipRestOfName(std::string_view text, size_t& at) {
  if (!IsAscii(text[at])) at = EndOfNonAsciiAlphaNumeric(text, at);
  return IsTerminatorAt(text, at);
}

// Moves `at` past the letters and digits of a name, ASCII or not, and returns whether the name
// may end there. Declared inline, as GCC would otherwise keep the ASCII loop, which nearly every
// name needs alone, out of line.
inline bool SkipName(std::string_view text, size_t& at, uint16_t ends_inside) {
  at = EndOfRun(text, at, kWordByte, ends_inside);
  return at >= text.size() || IsClass(text[at], kTerminatorByte) || SkipRestOfName(text, at);
}

// SkipName() from the byte after `at`, which is an ASCII letter or '_': as that byte is of the
// run, the run needs no bounds check at all where `ends_inside` has kWordByte.
inline bool SkipNameAfter(std::string_view text, size_t& at, uint16_t ends_inside) {
  at = EndOfRunAfter(text, at, kWordByte, ends_inside);
  return at >= text.size() || IsClass(text[at], kTerminatorByte) || SkipRestOfName(text, at);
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
  uint16_t digits = kDecimalByte;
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

// EndOfRun() for kPlainQuotedByte, which most strings hold alone, 16 bytes at a time where the
// text has that many left; those blocks stop only at `quote`, not at the other quote character,
// which the string's scan would step over. Always inlined, as GCC would otherwise call it out of
// the lexer's loop for every string.
[[gnu::always_inline]] inline size_t EndOfPlainQuoted(std::string_view text, size_t at, char quote,
                                                      uint16_t ends_inside) {
#if defined(__SSE2__)
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // The quote, backslashes and line ends, which the string's scan must look at.
    const __m128i checked = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')),
                                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
    // The top bit of each byte marks those above 0x7F, which it must look at too.
    const uint32_t stops = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(checked, block)));
    if (stops != 0) return at + static_cast<size_t>(std::countr_zero(stops));
  }
#endif
  return EndOfRun(text, at, kPlainQuotedByte, ends_inside);
}

struct QuotedScan {
  size_t end;  // npos if a line end or the end of the text comes before the closing quote.
  bool plain;  // No backslash and no byte above 0x7F between the quotes.
};

// A quoted string or character constant whose opening `quote` is at `at`. Backslash escapes are
// skipped (the parser decodes them). The bytes of a multibyte character are all 0x80 or more, so
// none of them is a quote, a backslash or a line end, and the scan needs no decoding. Declared
// inline, as most strings end after its first run.
inline QuotedScan ScanQuoted(std::string_view text, size_t at, char quote, uint16_t ends_inside) {
  ++at;
  bool plain = true;
  for (;;) {
    at = EndOfPlainQuoted(text, at, quote, ends_inside);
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

// The message for the character at `at`, which cannot start a token.
std::string UnrecognizedCharacterMessage(std::string_view text, size_t at) {
  return "unrecognized character in action: " + DescribeRune(DecodeRune(text, at).first);
}

// The offset of the first "{{" from `at` on, or npos.
size_t FindLeftDelim(std::string_view text, size_t at) {
  // The offsets before this one have a whole block and one byte more from them on, so that a brace
  // in the block has a byte after it.
  const size_t blocks_end = text.size() <= kBlockSize ? 0 : text.size() - kBlockSize;
  for (; at < blocks_end; at += kBlockSize) {
    uint32_t braces = MatchesInBlock(text.data() + at, '{');
    for (; braces != 0; braces &= braces - 1) {
      const size_t brace = at + static_cast<size_t>(std::countr_zero(braces));
      if (text[brace + 1] == '{') return brace;
    }
  }
  for (; at < text.size(); ++at) {
    if (text[at] == '{' && at + 1 < text.size() && text[at + 1] == '{') return at;
  }
  return kNpos;
}

// Constructs at `out` the token for the bytes of `text` from `start` to `end`, and returns the
// place of the next token.
Token* PutToken(Token* out, TokenType type, bool space_before, std::string_view text, size_t start,
                size_t end, bool plain_string = false) {
  return new (out) Token{type, space_before, plain_string, static_cast<int32_t>(start),
                         std::string_view(text.data() + start, end - start)} +
         1;
}

// Constructs at `out` the right delimiter of the trim marker " -}}" whose hyphen is at `hyphen`,
// sets *next to the end of the white space after it, which the marker trims from the text, and
// returns the place of the next token.
Token* PutTrimmedRightDelim(Token* out, bool space_before, std::string_view text, size_t hyphen,
                            size_t* next) {
  const size_t delim = hyphen + 1;
  *next = EndOfRun(text, delim + kRightDelimText.size(), kSpaceByte);
  return PutToken(out, TokenType::kRightDelim, space_before, text, delim,
                  delim + kRightDelimText.size());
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
  new (out) Token{TokenType::kError, space_before, false, static_cast<int32_t>(pos), error_};
  return out + 1;
}

Token* Lexer::Lex() {
  const std::string_view text = input_;
  const size_t size = text.size();
  // The byte classes that the last byte of the text is not of.
  const uint16_t ends_inside =
      size == 0 ? 0 : static_cast<uint16_t>(~kByteClasses[static_cast<unsigned char>(text.back())]);
  Token* out = tokens_.get();
  Token* out_end = out + token_capacity_;
  size_t at = 0;
  // Each token but kEof takes one byte of the text at least. `check_at` is set where the buffer had
  // room for a token per byte up to it, and never past the end, so while `at` is before it, an
  // action has a byte to read and room for its next token.
  size_t check_at = std::min(size, token_capacity_);
  for (;;) {
    // Room for the text and the delimiter or kEof after it.
    if (out_end - out < 2) {
      out = Grow(out);
      out_end = tokens_.get() + token_capacity_;
    }
    // Text, up to the next left delimiter.
    const size_t left_delim = FindLeftDelim(text, at);
    if (left_delim == kNpos) {
      if (at < size) out = PutToken(out, TokenType::kText, false, text, at, size);
      return PutToken(out, TokenType::kEof, false, text, size, size);
    }
    size_t action = left_delim + kLeftDelimText.size();
    size_t text_end = left_delim;
    // "{{- " trims the white space before it from the text.
    if (IsLeftTrimMarkerAt(text, action)) {
      action += 2;
      while (text_end > at && IsSpaceByte(text[text_end - 1])) --text_end;
    }
    if (text_end > at) out = PutToken(out, TokenType::kText, false, text, at, text_end);
    at = action;

    if (IsLeftCommentAt(text, at)) {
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
                   left_delim + kLeftDelimText.size());

    // The tokens of the action, up to its right delimiter. Each is chosen by its first byte.
    bool space_before = false;  // The next token follows white space inside the action.
    int paren_depth = 0;
    bool in_action = true;
    while (in_action) {
      if (at >= check_at) {
        if (at >= size) return Fail(out, space_before, at, "unclosed action");
        if (out == out_end) {
          out = Grow(out);
          out_end = tokens_.get() + token_capacity_;
        }
        check_at = std::min(size, at + static_cast<size_t>(out_end - out));
      }
      const size_t start = at;
      TokenType type;
      switch (kTokenStarts[static_cast<unsigned char>(text[at])]) {
        case TokenStart::kSpace:
          if (IsOneSpaceAt(text, at)) {
            ++at;
            space_before = true;
            continue;
          }
          at = EndOfRun(text, at, kSpaceByte);
          // " -}}": the space before the hyphen belongs to the delimiter, which follows, and the
          // white space after it is trimmed from the text.
          if (at + 3 <= size && text[at] == '-' && text[at + 1] == '}' && text[at + 2] == '}') {
            space_before = space_before || at - 1 > start;
            if (paren_depth != 0) return Fail(out, space_before, at - 1, "unclosed left paren");
            out = PutTrimmedRightDelim(out, space_before, text, at, &at);
            in_action = false;
            continue;
          }
          space_before = true;
          continue;
        case TokenStart::kRightBrace:
          if (at + 1 < size && text[at + 1] == '}') {
            if (paren_depth != 0) return Fail(out, space_before, at, "unclosed left paren");
            out = PutToken(out, TokenType::kRightDelim, space_before, text, at,
                           at + kRightDelimText.size());
            at += kRightDelimText.size();
            in_action = false;
            continue;
          }
          ++at;
          type = TokenType::kChar;
          break;
        case TokenStart::kDot:
          // ".Field", or a number such as ".5".
          if (at + 1 < size && !IsDecimalDigit(text[at + 1])) {
            ++at;
            if (!SkipName(text, at, ends_inside))
              return Fail(out, space_before, start, BadCharacterMessage(text, at));
            // A '.' with no name after it is dot itself.
            type = at == start + 1 ? TokenType::kDot : TokenType::kField;
            break;
          }
          [[fallthrough]];
        case TokenStart::kSignOrDigit: {
          // Most numbers are decimal integers that end where the full scan would end them too.
          if (IsDecimalDigit(text[at])) {
            at = EndOfRunAfter(text, at, kDecimalByte, ends_inside);
            if (at >= size || IsClass(text[at], kDecimalEndByte)) {
              type = TokenType::kNumber;
              break;
            }
          } else if (space_before && at + 2 < size && text[at] == '-' && text[at + 1] == '}' &&
                     text[at + 2] == '}') {
            // " -}}" right after a token, which took the space: the delimiter's. The space case
            // takes the marker where more white space or no token comes before it.
            if (paren_depth != 0) return Fail(out, false, at - 1, "unclosed left paren");
            out = PutTrimmedRightDelim(out, false, text, at, &at);
            in_action = false;
            continue;
          }
          const NumberScan number = ScanNumberOrComplex(text, start);
          at = number.end;
          if (!number.well_formed) {
            return Fail(out, space_before, start,
                        "bad number syntax: " + Quote(text.substr(start, at - start)));
          }
          type = number.type;
          break;
        }
        case TokenStart::kEquals:
          ++at;
          type = TokenType::kAssign;
          break;
        case TokenStart::kColon:
          if (at + 1 >= size || text[at + 1] != '=')
            return Fail(out, space_before, start, "expected :=");
          at += 2;
          type = TokenType::kDeclare;
          break;
        case TokenStart::kPipe:
          ++at;
          type = TokenType::kPipe;
          break;
        case TokenStart::kQuote: {
          const QuotedScan quoted = ScanQuoted(text, at, '"', ends_inside);
          if (quoted.end == kNpos)
            return Fail(out, space_before, start, "unterminated quoted string");
          at = quoted.end;
          out = PutToken(out, TokenType::kString, space_before, text, start, at, quoted.plain);
          // One space after it is taken here, as after the other tokens below.
          space_before = at < size && text[at] == ' ';
          at += space_before;
          continue;
        }
        case TokenStart::kApostrophe:
          at = ScanQuoted(text, at, '\'', ends_inside).end;
          if (at == kNpos) return Fail(out, space_before, start, "unterminated character constant");
          type = TokenType::kCharConstant;
          break;
        case TokenStart::kBackquote:
          at = text.find('`', at + 1);
          if (at == kNpos) return Fail(out, space_before, start, "unterminated raw quoted string");
          ++at;
          type = TokenType::kRawString;
          break;
        case TokenStart::kDollar:
          ++at;
          if (!SkipName(text, at, ends_inside))
            return Fail(out, space_before, start, BadCharacterMessage(text, at));
          type = TokenType::kVariable;
          break;
        case TokenStart::kLeftParen:
          ++at;
          ++paren_depth;
          type = TokenType::kLeftParen;
          break;
        case TokenStart::kRightParen:
          ++at;
          if (paren_depth == 0) {
            out = PutToken(out, TokenType::kRightParen, space_before, text, start, at);
            return Fail(out, false, at, "unexpected right paren");
          }
          --paren_depth;
          type = TokenType::kRightParen;
          break;
        case TokenStart::kWord:
          if (!SkipNameAfter(text, at, ends_inside))
            return Fail(out, space_before, start, BadCharacterMessage(text, at));
          type = WordType(std::string_view(text.data() + start, at - start));
          break;
        case TokenStart::kName:
          if (!SkipNameAfter(text, at, ends_inside))
            return Fail(out, space_before, start, BadCharacterMessage(text, at));
          type = TokenType::kIdentifier;
          break;
        case TokenStart::kNonAscii:
          if (!IsAlphaNumeric(DecodeRune(text, at).first))
            return Fail(out, space_before, start, UnrecognizedCharacterMessage(text, at));
          if (!SkipName(text, at, ends_inside))
            return Fail(out, space_before, start, BadCharacterMessage(text, at));
          // Keywords are ASCII.
          type = TokenType::kIdentifier;
          break;
        case TokenStart::kOther:
          ++at;
          type = TokenType::kChar;
          break;
        case TokenStart::kControl:
          return Fail(out, space_before, start, UnrecognizedCharacterMessage(text, at));
        default:
          __builtin_unreachable();  // Every TokenStart has its case.
      }
      out = PutToken(out, type, space_before, text, start, at);
      // Most tokens are followed by one space or by the right delimiter: taking either here spares
      // a round through the switch. Before check_at - 1 both bytes are in the text and the buffer
      // has room for the delimiter; elsewhere the switch takes them. The space is taken even when
      // it is that of a trim marker " -}}", which the case of the hyphen then recognizes.
      space_before = false;
      if (at + 1 >= check_at) continue;
      if (text[at] == ' ') {
        ++at;
        space_before = true;
      } else if (text[at] == '}' && text[at + 1] == '}') {
        if (paren_depth != 0) return Fail(out, false, at, "unclosed left paren");
        out = PutToken(out, TokenType::kRightDelim, false, text, at, at + kRightDelimText.size());
        at += kRightDelimText.size();
        in_action = false;
      }
    }
  }
}

}  // namespace templating
