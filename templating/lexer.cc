#include "templating/lexer.h"

#include <cstdio>
#include <cstring>

#include "templating/format.h"

namespace templating {
namespace {

constexpr uint32_t kEofRune = 0xFFFFFFFF;
constexpr std::string_view kLeftDelimText = "{{";
constexpr std::string_view kRightDelimText = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

bool IsSpace(uint32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsAsciiAlphaNumericByte(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters and digits of identifiers: ASCII ones, '_', and non-ASCII letters (every code point
// from U+00C0 on except a few symbols of Latin-1, which is close enough for names).
bool IsAlphaNumeric(uint32_t r) {
  if (r == kEofRune) return false;
  if (r < 0x80) {
    return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  }
  if (r == 0xFFFD) return false;
  if (r < 0x100)
    return r == 0xAA || r == 0xB5 || r == 0xBA || (r >= 0xC0 && r != 0xD7 && r != 0xF7);
  return true;
}

// "{{- " opens with a trim marker: a hyphen and one white-space character.
bool HasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && IsSpaceByte(s[1]);
}

// " -}}" closes with one: one white-space character and a hyphen.
bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpaceByte(s[0]) && s[1] == '-';
}

size_t RightTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpaceByte(s[s.size() - 1 - n])) ++n;
  return n;
}

size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpaceByte(s[n])) ++n;
  return n;
}

struct Keyword {
  std::string_view word;
  TokenType type;
};

constexpr Keyword kKeywords[] = {
    {"block", TokenType::kBlock},
    {"break", TokenType::kBreak},
    {"continue", TokenType::kContinue},
    {"define", TokenType::kDefine},
    {"else", TokenType::kElse},
    {"end", TokenType::kEnd},
    {"if", TokenType::kIf},
    {"nil", TokenType::kNil},
    {"range", TokenType::kRange},
    {"template", TokenType::kTemplate},
    {"with", TokenType::kWith},
};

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
  line_starts_.push_back(0);
  for (const char *at = input.data(), *end = input.data() + input.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) !=
       nullptr;) {
    ++at;
    line_starts_.push_back(static_cast<int32_t>(at - input.data()));
  }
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
}

uint32_t Lexer::Peek(int* size) const {
  if (pos_ >= input_.size()) {
    if (size != nullptr) *size = 0;
    return kEofRune;
  }
  const auto byte = static_cast<unsigned char>(input_[pos_]);
  if (byte < 0x80) {
    if (size != nullptr) *size = 1;
    return byte;
  }
  auto [r, width] = DecodeRune(input_, pos_);
  if (size != nullptr) *size = width;
  return r;
}

uint32_t Lexer::Next() {
  int size;
  uint32_t r = Peek(&size);
  pos_ += static_cast<size_t>(size);
  return r;
}

bool Lexer::Accept(std::string_view valid) {
  if (pos_ < input_.size() && valid.find(input_[pos_]) != std::string_view::npos) {
    ++pos_;
    return true;
  }
  return false;
}

void Lexer::AcceptRun(std::string_view valid) {
  while (pos_ < input_.size() && valid.find(input_[pos_]) != std::string_view::npos) ++pos_;
}

inline int32_t Lexer::StartLine() {
  while (start_line_index_ + 1 < line_starts_.size() &&
         static_cast<size_t>(line_starts_[start_line_index_ + 1]) <= start_) {
    ++start_line_index_;
  }
  return static_cast<int32_t>(start_line_index_ + 1);
}

inline void Lexer::Emit(TokenType type) {
  tokens_.push_back(Token{type, static_cast<int32_t>(start_), StartLine(),
                          std::string_view(input_.data() + start_, pos_ - start_)});
  Ignore();
}

Lexer::State Lexer::Error(std::string message) {
  error_ = std::move(message);
  tokens_.push_back(Token{TokenType::kError, static_cast<int32_t>(start_), StartLine(), error_});
  return State::kDone;
}

Lexer::State Lexer::LexText() {
  size_t x = input_.find(kLeftDelimText, pos_);
  if (x != std::string_view::npos) {
    if (x > pos_) {
      pos_ = x;
      size_t trim = 0;
      if (HasLeftTrimMarker(input_.substr(pos_ + kLeftDelimText.size()))) {
        trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      }
      pos_ -= trim;
      if (pos_ > start_) {
        Emit(TokenType::kText);
      }
      pos_ += trim;
      Ignore();
    }
    return State::kLeftDelim;
  }
  pos_ = input_.size();
  if (pos_ > start_) Emit(TokenType::kText);
  Emit(TokenType::kEof);
  return State::kDone;
}

Lexer::State Lexer::LexLeftDelim() {
  pos_ += kLeftDelimText.size();
  bool trim = HasLeftTrimMarker(input_.substr(pos_));
  size_t after_marker = trim ? 2 : 0;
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
  size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return Error("unclosed comment");
  pos_ = x + kRightComment.size();
  bool trim;
  if (!AtRightDelim(&trim)) return Error("comment ends before closing delimiter");
  if (trim) pos_ += 2;
  pos_ += kRightDelimText.size();
  if (trim) pos_ += LeftTrimLength(input_.substr(pos_));
  Ignore();
  return State::kText;
}

bool Lexer::AtRightDelim(bool* trim) const {
  const std::string_view rest(input_.data() + pos_, input_.size() - pos_);
  *trim = HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelimText);
  return *trim || rest.starts_with(kRightDelimText);
}

Lexer::State Lexer::LexRightDelim(bool trim) {
  if (trim) {
    pos_ += 2;
    Ignore();
  }
  pos_ += kRightDelimText.size();
  Emit(TokenType::kRightDelim);
  if (trim) {
    pos_ += LeftTrimLength(input_.substr(pos_));
    Ignore();
  }
  return State::kText;
}

Lexer::State Lexer::LexInsideAction() {
  bool trim;
  if (AtRightDelim(&trim)) {
    if (paren_depth_ == 0) return LexRightDelim(trim);
    return Error("unclosed left paren");
  }
  uint32_t r = Peek();
  if (r == kEofRune) return Error("unclosed action");
  if (IsSpace(r)) return LexSpace();
  if (r == '.') {
    // ".Field", or a number such as ".5".
    if (pos_ + 1 < input_.size()) {
      char c = input_[pos_ + 1];
      if (c < '0' || c > '9') {
        ++pos_;
        return LexFieldOrVariable(TokenType::kField);
      }
    }
    return LexNumber();
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) return LexNumber();
  if (IsAlphaNumeric(r)) return LexIdentifier();
  Next();
  switch (r) {
    case '=':
      Emit(TokenType::kAssign);
      break;
    case ':':
      if (Next() != '=') return Error("expected :=");
      Emit(TokenType::kDeclare);
      break;
    case '|':
      Emit(TokenType::kPipe);
      break;
    case '"':
      return LexQuoted('"', TokenType::kString, "unterminated quoted string");
    case '`':
      return LexRawQuote();
    case '$':
      return LexFieldOrVariable(TokenType::kVariable);
    case '\'':
      return LexQuoted('\'', TokenType::kCharConstant, "unterminated character constant");
    case '(':
      Emit(TokenType::kLeftParen);
      ++paren_depth_;
      break;
    case ')':
      Emit(TokenType::kRightParen);
      --paren_depth_;
      if (paren_depth_ < 0) return Error("unexpected right paren");
      break;
    default:
      if (r < 0x80 && r >= 0x20 && r < 0x7F) {
        Emit(TokenType::kChar);
        break;
      }
      return Error("unrecognized character in action: " + DescribeRune(r));
  }
  return State::kInsideAction;
}

Lexer::State Lexer::LexSpace() {
  const size_t first = pos_;
  while (pos_ < input_.size() && IsSpaceByte(input_[pos_])) ++pos_;
  const size_t spaces = pos_ - first;
  // A " -}}" keeps its space: it belongs to the trim marker.
  if (HasRightTrimMarker(input_.substr(pos_ - 1)) &&
      input_.substr(pos_ + 1).starts_with(kRightDelimText)) {
    --pos_;
    if (spaces == 1) return State::kInsideAction;
  }
  Emit(TokenType::kSpace);
  return State::kInsideAction;
}

// A quoted string or character constant after its opening `quote`: backslash escapes are
// skipped (the parser decodes them), a line end or the end of the text leaves it unterminated.
// The scan goes byte by byte: the bytes of a multibyte character are all 0x80 or more, so none
// of them is a quote, a backslash or a line end.
Lexer::State Lexer::LexQuoted(char quote, TokenType type, const char* unterminated) {
  for (;;) {
    if (pos_ >= input_.size()) return Error(unterminated);
    const char c = input_[pos_++];
    if (c == '\\') {
      if (pos_ >= input_.size() || input_[pos_] == '\n') return Error(unterminated);
      ++pos_;
      continue;
    }
    if (c == '\n') return Error(unterminated);
    if (c == quote) break;
  }
  Emit(type);
  return State::kInsideAction;
}

Lexer::State Lexer::LexRawQuote() {
  size_t x = input_.find('`', pos_);
  if (x == std::string_view::npos) return Error("unterminated raw quoted string");
  pos_ = x + 1;
  Emit(TokenType::kRawString);
  return State::kInsideAction;
}

bool Lexer::ScanNumber() {
  Accept("+-");
  std::string_view digits = "0123456789_";
  if (Accept("0")) {
    if (Accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (Accept("oO")) {
      digits = "01234567_";
    } else if (Accept("bB")) {
      digits = "01_";
    }
  }
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  if (digits.size() == 11 && Accept("eE")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  if (digits.size() == 23 && Accept("pP")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  Accept("i");
  if (IsAlphaNumeric(Peek())) {
    Next();
    return false;
  }
  return true;
}

Lexer::State Lexer::LexNumber() {
  if (!ScanNumber()) {
    return Error("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
  }
  if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) {
    // A complex constant such as 1+2i: no spaces, ends in 'i'.
    if (!ScanNumber() || input_[pos_ - 1] != 'i') {
      return Error("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
    }
    Emit(TokenType::kComplex);
  } else {
    Emit(TokenType::kNumber);
  }
  return State::kInsideAction;
}

uint32_t Lexer::SkipAlphaNumeric() {
  for (;;) {
    while (pos_ < input_.size() && IsAsciiAlphaNumericByte(input_[pos_])) ++pos_;
    int size;
    const uint32_t r = Peek(&size);
    if (!IsAlphaNumeric(r)) return r;
    pos_ += static_cast<size_t>(size);
  }
}

Lexer::State Lexer::LexIdentifier() {
  if (const uint32_t stop = SkipAlphaNumeric(); !AtTerminator()) {
    return Error("bad character " + DescribeRune(stop));
  }
  std::string_view word = input_.substr(start_, pos_ - start_);
  for (const Keyword& keyword : kKeywords) {
    if (keyword.word == word) {
      Emit(keyword.type);
      return State::kInsideAction;
    }
  }
  Emit(word == "true" || word == "false" ? TokenType::kBool : TokenType::kIdentifier);
  return State::kInsideAction;
}

Lexer::State Lexer::LexFieldOrVariable(TokenType type) {
  if (AtTerminator()) {
    Emit(type == TokenType::kVariable ? TokenType::kVariable : TokenType::kDot);
    return State::kInsideAction;
  }
  if (const uint32_t stop = SkipAlphaNumeric(); !AtTerminator()) {
    return Error("bad character " + DescribeRune(stop));
  }
  Emit(type);
  return State::kInsideAction;
}

bool Lexer::AtTerminator() const {
  uint32_t r = Peek();
  if (IsSpace(r)) return true;
  switch (r) {
    case kEofRune:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      break;
  }
  return std::string_view(input_.data() + pos_, input_.size() - pos_).starts_with(kRightDelimText);
}

}  // namespace templating
