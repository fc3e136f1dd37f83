#include "templating/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "templating/builtins.h"
#include "templating/format.h"
#include "templating/lexer.h"

namespace templating {
namespace {

char Lower(char c) { return static_cast<char>(c | 0x20); }

// ---- Numeric literals: integers of every base, floats, digit separators. ----

// Underscores may only separate digits (or follow a base prefix).
bool UnderscoreOk(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned integer with its base taken from the prefix (0x, 0o, 0b, a leading 0 for octal).
bool ParseUnsigned(std::string_view s0, uint64_t* out) {
  std::string_view s = s0;
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    if (__builtin_mul_overflow(n, static_cast<uint64_t>(base), &n) ||
        __builtin_add_overflow(n, static_cast<uint64_t>(d), &n)) {
      return false;
    }
  }
  if (underscores && !UnderscoreOk(s0)) return false;
  *out = n;
  return true;
}

bool ParseSigned(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t u;
  if (!ParseUnsigned(s, &u)) return false;
  if (!neg && u > static_cast<uint64_t>(INT64_MAX)) return false;
  if (neg && u > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  *out = neg ? static_cast<int64_t>(~u + 1) : static_cast<int64_t>(u);
  return true;
}

// A decimal or hexadecimal (with a mandatory p exponent) floating-point number.
bool ParseFloating(std::string_view s, double* out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 1 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool digits = false;
  bool point = false;
  bool underscores = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (point) break;
      point = true;
    } else if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      digits = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digits = false;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        exp_digits = true;
      }
    }
    if (!exp_digits) return false;
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  if (underscores && !UnderscoreOk(s)) return false;
  std::string clean;
  if (underscores) {
    clean.reserve(s.size());
    for (char c : s) {
      if (c != '_') clean.push_back(c);
    }
    s = clean;
  }
  // from_chars rounds a decimal number as strtod does, without strtod's locale and terminator;
  // strtod takes what from_chars leaves: a '+' sign, hexadecimal, and values out of range, which
  // strtod makes zero (taken) or infinite (refused).
  double v;
  const std::from_chars_result result = std::from_chars(s.data(), s.data() + s.size(), v);
  if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    const std::string terminated(s);
    char* end = nullptr;
    v = std::strtod(terminated.c_str(), &end);
    if (end != terminated.c_str() + terminated.size()) return false;
  }
  if (std::isinf(v)) return false;
  *out = v;
  return true;
}

// Whether a number is written as a float: with a point or an exponent (only a p one in hex,
// where e is a digit); a character constant never is.
bool WrittenAsFloat(std::string_view s) {
  if (!s.empty() && s[0] == '\'') return false;
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  for (char c : s) {
    if (c == 'p' || c == 'P') return true;
    if (!hex && (c == '.' || c == 'e' || c == 'E')) return true;
  }
  return false;
}

// The value of a digit of `base` (2, 8, 10 or 16), or `base` for a byte that is none.
int DigitValue(char c, int base) {
  int digit = base;
  if (c >= '0' && c <= '9') {
    digit = c - '0';
  } else if (Lower(c) >= 'a' && Lower(c) <= 'f') {
    digit = Lower(c) - 'a' + 10;
  }
  return digit < base ? digit : base;
}

// The value of a decimal integer of up to 18 digits with no sign, separator or leading zero (most
// numbers of a page), which every representation holds exactly; nullopt for any other number.
std::optional<int64_t> ShortDecimalValue(std::string_view text) {
  if (text.size() > 18) return std::nullopt;
  // A number token has a first byte, which starts the value.
  int64_t value = text[0] - '0';
  if (value < 0 || value > 9 || (value == 0 && text.size() > 1)) return std::nullopt;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The value of the other integers with no sign, fraction or exponent that a page has: with a base
// prefix or a leading zero, or separators, each between two digits. Only those below 2^58, which
// int and uint hold, so that ParseNumber would give them the representations that a short decimal
// gets; nullopt for any other number.
std::optional<int64_t> SeparatedOrBasedIntegerValue(std::string_view text) {
  int base = 10;
  size_t at = 0;
  if (text.size() > 1 && text[0] == '0') {
    switch (Lower(text[1])) {
      case 'x':
        base = 16;
        at = 2;
        break;
      case 'o':
        base = 8;
        at = 2;
        break;
      case 'b':
        base = 2;
        at = 2;
        break;
      default:
        base = 8;
        at = 1;
        break;
    }
  }
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    int digit = DigitValue(text[at], base);
    if (digit == base && text[at] == '_' && at > 0 && at + 1 < text.size() &&
        DigitValue(text[at - 1], base) != base) {
      digit = DigitValue(text[++at], base);
    }
    if (digit == base || value >= int64_t{1} << 54) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// The value of a number written as digits, a point and digits, 15 digits at most (most floats of
// a page); nullopt for any other number. The digits as an integer and the power of ten that
// divides them are both exact in a double, so that the quotient is rounded once, as a parse of
// the text rounds it.
std::optional<double> ShortDecimalFloatValue(std::string_view text) {
  constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const size_t point = text.find('.');
  if (text.size() > 16 || point == std::string_view::npos || point == 0 ||
      point + 1 == text.size()) {
    return std::nullopt;
  }
  int64_t digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == point) continue;
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    digits = digits * 10 + (c - '0');
  }
  return static_cast<double>(digits) / kPowersOfTen[text.size() - point - 1];
}

// Sets the float representation of `n` to `f`, and the integer ones that hold it exactly.
void SetFloatValue(NumberNode* n, double f) {
  n->is_float = true;
  n->float_value = f;
  if (f >= -9223372036854775808.0 && f < 9223372036854775808.0 &&
      static_cast<double>(static_cast<int64_t>(f)) == f) {
    n->is_int = true;
    n->int_value = static_cast<int64_t>(f);
  }
  if (f >= 0 && f < 18446744073709551616.0 && static_cast<double>(static_cast<uint64_t>(f)) == f) {
    n->is_uint = true;
    n->uint_value = static_cast<uint64_t>(f);
  }
}

// Gives the constant `n`, whose representations are set, the value that the rules for untyped
// constants pick (see NumberNode::value); returns `n`.
NumberNode* WithIdealValue(NumberNode* n) {
  if (n->is_complex) {
    n->value = Value::Complex(n->complex_value);
  } else if (n->is_float && n->written_as_float) {
    n->value = Value::Float(n->float_value);
  } else if (n->is_int) {
    n->value = Value::Int(n->int_value);
  }
  return n;
}

// One character of a quoted literal at s[*i]: appends its bytes to `out` (or its value to `rune`
// for character constants). False for invalid syntax.
bool UnquoteChar(std::string_view s, size_t* i, char quote, uint32_t* value, bool* multibyte) {
  if (*i >= s.size()) return false;
  unsigned char c = static_cast<unsigned char>(s[*i]);
  if (c == static_cast<unsigned char>(quote)) return false;
  if (c >= 0x80) {
    auto [r, size] = DecodeRune(s, *i);
    *i += static_cast<size_t>(size);
    *value = r;
    *multibyte = true;
    return true;
  }
  if (c != '\\') {
    ++*i;
    *value = c;
    *multibyte = false;
    return true;
  }
  if (*i + 1 >= s.size()) return false;
  char e = s[*i + 1];
  *i += 2;
  *multibyte = false;
  switch (e) {
    case 'a':
      *value = '\a';
      return true;
    case 'b':
      *value = '\b';
      return true;
    case 'f':
      *value = '\f';
      return true;
    case 'n':
      *value = '\n';
      return true;
    case 'r':
      *value = '\r';
      return true;
    case 't':
      *value = '\t';
      return true;
    case 'v':
      *value = '\v';
      return true;
    case '\\':
      *value = '\\';
      return true;
    case '\'':
    case '"':
      if (e != quote) return false;
      *value = static_cast<uint32_t>(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() - *i < n) return false;
      uint32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        char h = s[*i + j];
        uint32_t d;
        if (h >= '0' && h <= '9') {
          d = static_cast<uint32_t>(h - '0');
        } else if (Lower(h) >= 'a' && Lower(h) <= 'f') {
          d = static_cast<uint32_t>(Lower(h) - 'a' + 10);
        } else {
          return false;
        }
        v = v << 4 | d;
      }
      *i += n;
      if (e != 'x') {
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        *multibyte = true;
      }
      *value = v;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      uint32_t v = static_cast<uint32_t>(e - '0');
      if (s.size() - *i < 2) return false;
      for (size_t j = 0; j < 2; ++j) {
        char d = s[*i + j];
        if (d < '0' || d > '7') return false;
        v = v << 3 | static_cast<uint32_t>(d - '0');
      }
      *i += 2;
      if (v > 255) return false;
      *value = v;
      return true;
    }
    default:
      return false;
  }
}

// The end of the run from body[at] on of characters that stand for themselves in a literal
// quoted by `quote`: ASCII other than escapes, quotes and line ends.
size_t PlainRunEnd(std::string_view body, size_t at, char quote) {
  while (at < body.size()) {
    const char c = body[at];
    if (c == '\\' || c == quote || c == '\n' || static_cast<unsigned char>(c) >= 0x80) break;
    ++at;
  }
  return at;
}

// The value of a quoted ("...") or raw (`...`) string literal: a view of `quoted` itself when the
// literal holds no escapes (nor, for a raw string, carriage returns), else a string of `arena`.
std::optional<std::string_view> Unquote(std::string_view quoted, Arena* arena) {
  if (quoted.size() < 2) return std::nullopt;
  char quote = quoted[0];
  if (quoted.back() != quote) return std::nullopt;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    if (body.find('\r') == std::string_view::npos) return body;
    std::string out(body);
    std::erase(out, '\r');
    return arena->Copy(out);
  }
  // A literal that is one plain run is its own value; otherwise the runs between escapes are
  // copied whole, straight into the arena. An escape decodes to no more bytes than it is written
  // with, and only a byte that is not UTF-8 grows, into the three bytes of U+FFFD: the value
  // takes room for three times the body, and gives back what it leaves.
  size_t i = PlainRunEnd(body, 0, quote);
  if (i == body.size()) return body;
  char* const value = static_cast<char*>(arena->Allocate(3 * body.size(), 1));
  char* out = std::copy_n(body.data(), i, value);
  while (i < body.size()) {
    if (body[i] == '\n') return std::nullopt;
    uint32_t r;
    bool multibyte;
    if (!UnquoteChar(body, &i, quote, &r, &multibyte)) return std::nullopt;
    if (r < 0x80 || !multibyte) {
      *out++ = static_cast<char>(r);
    } else {
      std::string encoded;  // Short enough to need no allocation.
      AppendRune(&encoded, r);
      out = std::copy(encoded.begin(), encoded.end(), out);
    }
    const size_t run_end = PlainRunEnd(body, i, quote);
    out = std::copy(body.data() + i, body.data() + run_end, out);
    i = run_end;
  }
  const size_t size = static_cast<size_t>(out - value);
  arena->ShortenLast(value, size);
  return std::string_view(value, size);
}

// What ends a list of nodes.
enum class ListEnd { kEnd, kElse, kEof, kError };

// Where the tree being parsed stands.
struct TreeContext {
  size_t first_var = 0;  // The index in Parser::vars_ of the tree's "$", its outermost variable.
  int range_depth = 0;
};

// The first 8 bytes of a variable name, or all of a shorter one followed by zero bytes, as one
// number: two names of one size with the same key have the same first 8 bytes.
uint64_t VariableKey(std::string_view name) {
  if (name.size() >= 8) {
    uint64_t key;
    std::memcpy(&key, name.data(), sizeof(key));
    return key;
  }
  if (name.size() >= 2) return LoadPackedName(name);
  return static_cast<uint8_t>(name[0]);
}

// A variable in scope, with the key of its name: a look-up compares the keys, one number for
// each variable, and the names only where they match.
struct ScopeVariable {
  uint64_t key;
  std::string_view name;
};

// Whether `variable` is named `name`, whose key is `key`. The bytes after the key's are compared
// here rather than by memcmp, whose call would cost more than the few bytes of a name.
bool IsNamed(const ScopeVariable& variable, uint64_t key, std::string_view name) {
  if (variable.key != key || variable.name.size() != name.size()) return false;
  for (size_t i = sizeof(key); i < name.size(); ++i) {
    if (variable.name[i] != name[i]) return false;
  }
  return true;
}

// A field that extends the term before it: written right after it, with no space between.
bool IsAdjacentField(const Token& token) {
  return token.type == TokenType::kField && !token.space_before;
}

// Whether an operand starts with the token: a literal, a name, or a parenthesis.
bool StartsOperand(const Token& token) {
  switch (token.type) {
    case TokenType::kBool:
    case TokenType::kCharConstant:
    case TokenType::kComplex:
    case TokenType::kDot:
    case TokenType::kField:
    case TokenType::kIdentifier:
    case TokenType::kNumber:
    case TokenType::kNil:
    case TokenType::kRawString:
    case TokenType::kString:
    case TokenType::kVariable:
    case TokenType::kLeftParen:
      return true;
    default:
      return false;
  }
}

// A variable or field named by one token, with room for no more names: most are never extended.
// The name is allocated with the node.
template <typename NameNode>
NameNode* NewNameNode(Arena* arena, Pos pos, std::string_view name) {
  std::string_view* room;
  auto* node = arena->NewWithRoom<NameNode>(1, &room, pos, arena);
  node->ident.UseMemory(room, 1, 1);
  *room = name;
  return node;
}

class Parser {
 public:
  // `text` lives as long as the set, for the tree's views into it; the name is copied into the
  // set's arena.
  Parser(std::string_view name, std::string_view text, TemplateSet* set)
      : arena_(set->arena.get()),
        name_(arena_->Copy(name)),
        text_(text),
        lexer_(text),
        next_(lexer_.tokens().data()),
        peeked_(next_),
        furthest_(next_) {
    // Room for the nodes of a page's top level (the home page has 115), so that gathering them
    // does not grow the vector.
    pending_.reserve(128);
    // Room for the variables that most pages have in scope at once, so that declaring them does
    // not grow the vector.
    vars_.reserve(16);
    Declare(kDataVariableName);
  }

  base::Status Run(TemplateSet* set);

 private:
  // Token access. Every token before next_ has been read; peeked_ and furthest_ record the reads
  // beyond that (a recorded Peek or a look two tokens ahead), so that an error can name the line
  // of the furthest token read. The parser stops at the lexer's last token, kEof or kError, and
  // reads at most one token past it, which the lexer provides.
  const Token& Next() { return *next_++; }
  // Peek, the most frequent read, records nothing: after nearly every Peek the parser reads the
  // token with Next before it can fail, and where it may fail first it calls RecordPeek.
  const Token& Peek() const { return *next_; }
  // Records that the token Peek returns has been read, for an error that may follow before the
  // parser reads on. next_ never moves back, so that token lies at or past every one recorded.
  void RecordPeek() { peeked_ = next_; }
  // The token after the one Peek() returns.
  const Token& PeekSecond() {
    furthest_ = std::max(furthest_, next_ + 1);
    return next_[1];
  }
  const Token& FurthestRead() const {
    const Token* furthest = std::max(furthest_, peeked_);
    return furthest >= next_ ? *furthest : next_[-1];
  }

  // The position of a token's first byte.
  static Pos MakePos(const Token& token) { return Pos{token.pos}; }
  // The line of a token, counted in the text for an error message.
  int32_t Line(const Token& token) const { return LineAt(text_, token.pos); }

  bool Failed() const { return error_.has_value(); }
  // Records the first error, located at the line of the furthest token read. Cold, so that the
  // compiler lays out the paths that fail apart from those that parse.
  [[gnu::cold]] void Fail(const std::string& message) {
    if (error_) return;
    error_ = "template: " + std::string(name_) + ":" + std::to_string(Line(FurthestRead())) + ": " +
             message;
  }
  void Unexpected(const Token& token, std::string_view context) {
    if (token.type == TokenType::kError) {
      std::string extra;
      const int32_t action_line = action_ != nullptr ? Line(*action_) : 0;
      if (action_line != 0 && action_line != Line(token)) {
        extra = " in action started at " + std::string(name_) + ":" + std::to_string(action_line);
        if (token.value.ends_with(" action")) extra = extra.substr(std::string(" in action").size());
      }
      Fail(std::string(token.value) + extra);
      return;
    }
    Fail("unexpected " + token.Describe() + " in " + std::string(context));
  }
  bool Expect(TokenType type, std::string_view context, const Token** out = nullptr) {
    const Token& token = Next();
    if (token.type != type) {
      Unexpected(token, context);
      return false;
    }
    if (out != nullptr) *out = &token;
    return true;
  }
  [[gnu::always_inline]] bool Enter() {
    if (++depth_ > kMaxNestingDepth) {
      Fail("max nesting depth exceeded (" + std::to_string(kMaxNestingDepth) + ")");
      return false;
    }
    return true;
  }
  void Leave() { --depth_; }

  // Brings the variable `name`, a view into the parsed text, into scope.
  void Declare(std::string_view name) { vars_.push_back({VariableKey(name), name}); }

  // Moves the nodes pending from index `first` on into `nodes`, allocated for exactly their
  // number.
  void TakePending(size_t first, ArenaVector<Node*>* nodes) {
    nodes->assign(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
    pending_.resize(first);
  }
  // A list at `pos` of the nodes pending from index `first` on, which it takes out of pending_:
  // the node and its nodes in one allocation.
  ListNode* NewListOfPending(Pos pos, size_t first) {
    const size_t count = pending_.size() - first;
    Node** room;
    auto* list = arena_->NewWithRoom<ListNode>(count, &room, pos, arena_);
    list->nodes.UseMemory(room, count, count);
    Node* const* nodes = pending_.data() + first;
    std::copy(nodes, nodes + count, room);
    pending_.resize(first);
    return list;
  }

  void ParseTop(Tree* tree);
  void ParseDefinition();
  ListNode* ItemList(ListEnd* end, Pos* else_pos);
  Node* TextOrAction(ListEnd* end, Pos* else_pos);
  // Takes the action after a left delimiter if it is one token that cannot fail: {{end}},
  // {{else}}, {{.}}, {{$x}} of a declared variable, or {{break}} or {{continue}} in a range, which
  // make nearly half the actions of a page. Returns whether it took it, with *node set as Action
  // would return it; otherwise it has read nothing, and Action parses the action.
  bool OneTokenAction(ListEnd* end, Pos* else_pos, Node** node);
  // Out of line, so that TextOrAction stays small enough to take a text without a call.
  [[gnu::noinline]] Node* Action(ListEnd* end, Pos* else_pos);
  Node* Control(NodeType type);
  Node* TemplateControl();
  Node* BlockControl();
  Node* LoopControl(NodeType type, const Token& token);
  // The nodes below have the alignment of a pointer, and so sizes that are multiples of it:
  // they and vectors of pointers may follow each other in one allocation.
  static_assert(alignof(PipeNode) == alignof(Node*) && alignof(CommandNode) == alignof(Node*) &&
                alignof(ActionNode) == alignof(Node*) && alignof(BranchNode) == alignof(Node*));
  // The pipeline up to the token `end`, which it reads. Its allocation has room for one
  // command, which most pipelines have alone, and after that for the node that holds it.
  PipeNode* Pipeline(std::string_view context, TokenType end);
  // The room after `pipe` for the node that holds it, an action or a control structure, which
  // so takes no allocation of its own.
  static void* HolderRoom(PipeNode* pipe) {
    return reinterpret_cast<char*>(pipe) + sizeof(PipeNode) + sizeof(CommandNode*);
  }
  // The slots of room a pipeline is allocated with: one for a command, and those of the holder.
  static constexpr size_t kPipeRoomSlots =
      1 + std::max(sizeof(ActionNode), sizeof(BranchNode)) / sizeof(CommandNode*);
  // A command and a term start at a token already read. Each returns null on failure; a token
  // that starts no operand fails as unexpected in `context`. Command is inlined into Pipeline,
  // its one caller, as most pipelines have one command.
  [[gnu::always_inline]] inline CommandNode* Command(const Token& first, std::string_view context);
  // Inlined into Command: a call for each operand costs as much as making most terms. A term is
  // one token, but for a parenthesized pipeline, after which Term sets *after to the token that
  // follows it; it leaves *after alone for any other term.
  [[gnu::always_inline]] inline Node* Term(const Token& token, std::string_view context,
                                           const Token** after);
  // The term `node` extended by the fields written right after it, the first of which Peek
  // returns; null on failure. Out of line, as few terms have fields.
  [[gnu::noinline]] Node* WithFields(Node* node);
  // The node of a variable token, or null if no declaration of the tree has its name.
  VariableNode* NewVariable(const Token& token);
  // The value of a string token, as Unquote gives it.
  std::optional<std::string_view> StringValue(const Token& token);
  Node* NewNumber(const Token& token);
  // The rest of NewNumber, for the numbers but the integers it makes itself: sets the value of
  // `n` and returns it, or null on failure. Apart, so that the common case stays small.
  Node* ParseNumber(const Token& token, NumberNode* n);
  std::optional<std::string_view> TemplateName(const Token& token, std::string_view context);
  void AddTree(Tree tree);

  Arena* arena_;
  std::string_view name_;
  std::string_view text_;  // The text parsed, which the trees keep for their nodes' lines.
  Lexer lexer_;
  // Into the lexer's tokens, which it has all lexed on construction.
  const Token* next_;
  const Token* peeked_;    // The token the last RecordPeek recorded, at first the first token.
  const Token* furthest_;  // The furthest token PeekSecond returned, at first the first token.
  int depth_ = 0;
  // The left delimiter of the action being parsed, or null outside actions.
  const Token* action_ = nullptr;
  TreeContext context_;
  // The variables in scope, innermost last, those of the tree being parsed from
  // context_.first_var on; the names point into the parsed text. One vector serves all trees, so
  // that a definition allocates none.
  std::vector<ScopeVariable> vars_;
  // The children of the lists and commands being parsed, innermost last. Each list or command
  // collects its children here and moves them into a vector of the right size when it is
  // complete, so that the vector is allocated once instead of growing.
  std::vector<Node*> pending_;
  std::optional<std::string> error_;
  std::map<std::string_view, Tree, std::less<>> trees_;
};

base::Status Parser::Run(TemplateSet* set) {
  Tree main;
  main.name = name_;
  main.parse_name = name_;
  main.text = text_;
  ParseTop(&main);
  if (!Failed()) AddTree(std::move(main));
  if (Failed()) return base::Status::Error(*error_);
  // A set without trees has none for a definition to keep or replace: it takes this parse's as
  // they are rather than a copy of each (a page is parsed into a new set).
  if (set->trees.empty()) {
    set->trees = std::move(trees_);
    return base::Status();
  }
  // Join the set: a definition with an empty body leaves an existing one in place.
  for (auto& [tree_name, tree] : trees_) {
    // Most trees are not empty, and need no look-up.
    if (IsEmptyTree(tree.root)) {
      const Tree* old = set->Find(tree_name);
      if (old != nullptr && old->root != nullptr) continue;
    }
    set->Add(tree);
  }
  return base::Status();
}

void Parser::AddTree(Tree tree) {
  const auto [it, added] = trees_.try_emplace(tree.name, tree);
  if (added) return;
  if (IsEmptyTree(it->second.root)) {
    it->second = tree;
    return;
  }
  if (!IsEmptyTree(tree.root)) {
    Fail("template: multiple definition of template " + Quote(tree.name));
  }
}

void Parser::ParseTop(Tree* tree) {
  const Pos pos = MakePos(Peek());
  const size_t first_node = pending_.size();
  // Set only by the {{end}} or {{else}} that ends the loop, and so declared once, outside it.
  ListEnd end = ListEnd::kEof;
  Pos else_pos;
  while (Peek().type != TokenType::kEof) {
    // The look at the token after "{{" goes unrecorded: the parser reads it before it can fail.
    if (Peek().type == TokenType::kLeftDelim && next_[1].type == TokenType::kDefine) {
      next_ += 2;
      ParseDefinition();
      if (Failed()) break;
      continue;
    }
    Node* node = TextOrAction(&end, &else_pos);
    if (node == nullptr) {
      if (!Failed()) Fail(end == ListEnd::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
      break;
    }
    pending_.push_back(node);
  }
  // The loop ends at a look at the EOF token, which an error in adding the tree then names.
  RecordPeek();
  tree->root = NewListOfPending(pos, first_node);
}

void Parser::ParseDefinition() {
  constexpr std::string_view kContext = "define clause";
  const Token& name_token = Next();
  if (name_token.type != TokenType::kString && name_token.type != TokenType::kRawString) {
    Unexpected(name_token, kContext);
    return;
  }
  std::optional<std::string_view> name = StringValue(name_token);
  if (!name) {
    Fail("invalid syntax");
    return;
  }
  if (!Expect(TokenType::kRightDelim, kContext)) return;
  const TreeContext saved = context_;
  context_ = TreeContext{vars_.size(), 0};
  Declare(kDataVariableName);
  ListEnd end;
  Pos else_pos;
  Tree tree;
  tree.name = *name;
  tree.parse_name = name_;
  tree.text = text_;
  tree.root = ItemList(&end, &else_pos);
  vars_.resize(context_.first_var);
  context_ = saved;
  if (Failed()) return;
  if (end != ListEnd::kEnd) {
    Fail("unexpected {{else}} in " + std::string(kContext));
    return;
  }
  AddTree(std::move(tree));
}

ListNode* Parser::ItemList(ListEnd* end, Pos* else_pos) {
  const Pos pos = MakePos(Peek());
  // The nodes gather on the stack, as a command's arguments do (see Command): most lists hold
  // one or two, and a list of more than kStackNodes moves each full batch of them to pending_.
  constexpr size_t kStackNodes = 8;
  Node* stack_nodes[kStackNodes];
  size_t stack_count = 0;
  bool spilled = false;  // Whether full batches went to pending_, from first_pending on.
  size_t first_pending = 0;
  for (;;) {
    Node* node = TextOrAction(end, else_pos);
    if (node == nullptr) {
      if (Failed()) *end = ListEnd::kError;
      break;
    }
    if (stack_count == kStackNodes) [[unlikely]] {
      // The lists and commands nested in the nodes have taken theirs out of pending_ again.
      if (!spilled) first_pending = pending_.size();
      spilled = true;
      pending_.insert(pending_.end(), stack_nodes, stack_nodes + kStackNodes);
      stack_count = 0;
    }
    stack_nodes[stack_count++] = node;
  }
  if (!spilled) [[likely]] {
    // The node and its nodes in one allocation, copied with the bound as Command copies.
    Node** room;
    auto* list = arena_->NewWithRoom<ListNode>(stack_count, &room, pos, arena_);
    list->nodes.UseMemory(room, stack_count, stack_count);
    for (size_t i = 0; i < stack_count && i < kStackNodes; ++i) room[i] = stack_nodes[i];
    return list;
  }
  pending_.insert(pending_.end(), stack_nodes, stack_nodes + stack_count);
  return NewListOfPending(pos, first_pending);
}

// A text or an action node; null with *end set for {{end}} and {{else}}, and null on failure,
// so that only a missing node needs a look at whether the parse failed.
Node* Parser::TextOrAction(ListEnd* end, Pos* else_pos) {
  const Token& token = Next();
  switch (token.type) {
    case TokenType::kText:
      return arena_->New<TextNode>(MakePos(token), token.value);
    case TokenType::kLeftDelim: {
      Node* node;
      if (OneTokenAction(end, else_pos, &node)) return node;
      const Token* saved_action = action_;
      action_ = &token;
      node = Action(end, else_pos);
      action_ = saved_action;
      return node;
    }
    case TokenType::kEof:
      // Only a list reaches the end of the text, which ParseTop stops at.
      Fail("unexpected EOF");
      return nullptr;
    default:
      Unexpected(token, "input");
      return nullptr;
  }
}

bool Parser::OneTokenAction(ListEnd* end, Pos* else_pos, Node** node) {
  const Token& token = next_[0];
  const Token& delim = next_[1];
  if (delim.type != TokenType::kRightDelim) return false;
  // {{end}}, the most frequent of these actions, makes no node: it is taken before the jump on
  // the token type that the others need.
  if (token.type == TokenType::kEnd) {
    *end = ListEnd::kEnd;
    *node = nullptr;
    next_ += 2;
    return true;
  }
  switch (token.type) {
    case TokenType::kElse:
      *else_pos = MakePos(delim);
      *end = ListEnd::kElse;
      *node = nullptr;
      break;
    case TokenType::kBreak:
    case TokenType::kContinue:
      if (context_.range_depth == 0) return false;
      *node = arena_->New<LoopControlNode>(
          token.type == TokenType::kBreak ? NodeType::kBreak : NodeType::kContinue, MakePos(token));
      break;
    case TokenType::kDot:
    case TokenType::kVariable: {
      // The nodes that Pipeline, Command and Action make of the operand.
      const Pos pos = MakePos(token);
      Node* operand;
      if (token.type == TokenType::kDot) {
        operand = arena_->New<DotNode>(pos);
      } else {
        operand = NewVariable(token);
        if (operand == nullptr) return false;
      }
      // The pipeline, its one command, the command, its one argument and the action, in that
      // order in one allocation.
      constexpr size_t kCommandAt = sizeof(PipeNode) + sizeof(CommandNode*);
      constexpr size_t kArgAt = kCommandAt + sizeof(CommandNode);
      constexpr size_t kActionAt = kArgAt + sizeof(Node*);
      char* const memory =
          static_cast<char*>(arena_->Allocate(kActionAt + sizeof(ActionNode), alignof(PipeNode)));
      auto* pipe = new (memory) PipeNode(pos, arena_);
      auto* command = new (memory + kCommandAt) CommandNode(pos, arena_);
      auto** command_room = reinterpret_cast<CommandNode**>(memory + sizeof(PipeNode));
      auto** arg_room = reinterpret_cast<Node**>(memory + kArgAt);
      command->args.UseMemory(arg_room, 1, 1);
      *arg_room = operand;
      pipe->cmds.UseMemory(command_room, 1, 1);
      *command_room = command;
      *node = new (memory + kActionAt) ActionNode(pos, pipe);
      break;
    }
    default:
      return false;
  }
  next_ += 2;
  return true;
}

Node* Parser::Action(ListEnd* end, Pos* else_pos) {
  // A keyword is read here; any other token is left to start the pipeline of the action.
  const Token& token = Peek();
  switch (token.type) {
    case TokenType::kBlock:
      Next();
      return BlockControl();
    case TokenType::kBreak:
      Next();
      return LoopControl(NodeType::kBreak, token);
    case TokenType::kContinue:
      Next();
      return LoopControl(NodeType::kContinue, token);
    case TokenType::kElse: {
      Next();
      const Token& peek = Peek();
      // "{{else if" and "{{else with" leave the keyword for the enclosing control structure.
      if (peek.type == TokenType::kIf || peek.type == TokenType::kWith) {
        // The structure this {{else}} ends may fail before it reads the keyword.
        RecordPeek();
        *else_pos = MakePos(peek);
      } else {
        const Token* delim;
        if (!Expect(TokenType::kRightDelim, "else", &delim)) return nullptr;
        *else_pos = MakePos(*delim);
      }
      *end = ListEnd::kElse;
      return nullptr;
    }
    case TokenType::kEnd:
      Next();
      if (!Expect(TokenType::kRightDelim, "end")) return nullptr;
      *end = ListEnd::kEnd;
      return nullptr;
    case TokenType::kIf:
      Next();
      return Control(NodeType::kIf);
    case TokenType::kRange:
      Next();
      return Control(NodeType::kRange);
    case TokenType::kTemplate:
      Next();
      return TemplateControl();
    case TokenType::kWith:
      Next();
      return Control(NodeType::kWith);
    default:
      break;
  }
  PipeNode* pipe = Pipeline("command", TokenType::kRightDelim);
  if (Failed()) return nullptr;
  return new (HolderRoom(pipe)) ActionNode(MakePos(token), pipe);
}

Node* Parser::LoopControl(NodeType type, const Token& token) {
  std::string_view name = type == NodeType::kBreak ? "{{break}}" : "{{continue}}";
  Pos pos = MakePos(token);
  const Token& next = Next();
  if (next.type != TokenType::kRightDelim) {
    Unexpected(next, name);
    return nullptr;
  }
  if (context_.range_depth == 0) {
    Fail(std::string(name) + " outside {{range}}");
    return nullptr;
  }
  return arena_->New<LoopControlNode>(type, pos);
}

Node* Parser::Control(NodeType type) {
  // Chosen as views, whose sizes the compiler knows, rather than as pointers that it would
  // count the characters of.
  using namespace std::string_view_literals;
  const std::string_view context = type == NodeType::kIf      ? "if"sv
                                   : type == NodeType::kRange ? "range"sv
                                                              : "with"sv;
  if (!Enter()) return nullptr;
  size_t vars = vars_.size();
  PipeNode* pipe = Pipeline(context, TokenType::kRightDelim);
  if (Failed()) return nullptr;
  auto* node = new (HolderRoom(pipe)) BranchNode(type, pipe->pos);
  node->pipe = pipe;
  if (type == NodeType::kRange) ++context_.range_depth;
  ListEnd end = ListEnd::kEof;
  Pos else_pos;
  node->list = ItemList(&end, &else_pos);
  if (type == NodeType::kRange) --context_.range_depth;
  if (Failed()) return nullptr;
  if (end == ListEnd::kElse) {
    const TokenType chained = type == NodeType::kIf ? TokenType::kIf : TokenType::kWith;
    if (type != NodeType::kRange && Peek().type == chained) {
      // {{else if x}} is {{else}}{{if x}} whose {{end}} closes both, and so for with.
      Next();
      Node* nested = Control(type);
      if (Failed()) return nullptr;
      Node** room;
      node->else_list = arena_->NewWithRoom<ListNode>(1, &room, else_pos, arena_);
      node->else_list->nodes.UseMemory(room, 1, 1);
      *room = nested;
    } else {
      node->else_list = ItemList(&end, &else_pos);
      if (Failed()) return nullptr;
      if (end != ListEnd::kEnd) {
        Fail("expected end; found {{else}}");
        return nullptr;
      }
    }
  }
  // The variables declared in the structure go out of scope. Erased rather than resized away,
  // which would bring in the code that grows the vector.
  vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(vars), vars_.end());
  Leave();
  return node;
}

std::optional<std::string_view> Parser::TemplateName(const Token& token,
                                                     std::string_view context) {
  if (token.type != TokenType::kString && token.type != TokenType::kRawString) {
    Unexpected(token, context);
    return std::nullopt;
  }
  std::optional<std::string_view> name = StringValue(token);
  if (!name) Fail("invalid syntax");
  return name;
}

Node* Parser::TemplateControl() {
  constexpr std::string_view kContext = "template clause";
  const Token& token = Next();
  std::optional<std::string_view> name = TemplateName(token, kContext);
  if (!name) return nullptr;
  auto* node = arena_->New<TemplateNode>(MakePos(token), *name);
  if (Peek().type == TokenType::kRightDelim) {
    Next();
  } else {
    node->pipe = Pipeline(kContext, TokenType::kRightDelim);
    if (Failed()) return nullptr;
  }
  return node;
}

Node* Parser::BlockControl() {
  constexpr std::string_view kContext = "block clause";
  if (!Enter()) return nullptr;
  const Token& token = Next();
  std::optional<std::string_view> name = TemplateName(token, kContext);
  if (!name) return nullptr;
  auto* node = arena_->New<TemplateNode>(MakePos(token), *name);
  node->pipe = Pipeline(kContext, TokenType::kRightDelim);
  if (Failed()) return nullptr;
  const TreeContext saved = context_;
  context_ = TreeContext{vars_.size(), 0};
  Declare(kDataVariableName);
  ListEnd end = ListEnd::kEof;
  Pos else_pos;
  Tree tree;
  tree.name = *name;
  tree.parse_name = name_;
  tree.text = text_;
  tree.root = ItemList(&end, &else_pos);
  vars_.resize(context_.first_var);
  context_ = saved;
  if (Failed()) return nullptr;
  if (end != ListEnd::kEnd) {
    Fail("unexpected {{else}} in " + std::string(kContext));
    return nullptr;
  }
  AddTree(std::move(tree));
  if (Failed()) return nullptr;
  Leave();
  return node;
}

PipeNode* Parser::Pipeline(std::string_view context, TokenType end) {
  // Most pipelines have one command: with room for it made here, adding it is a plain store.
  CommandNode** room;
  auto* pipe = arena_->NewWithRoom<PipeNode>(kPipeRoomSlots, &room, MakePos(Peek()), arena_);
  pipe->cmds.UseMemory(room, 0, 1);
  // Declarations: "$x :=", "$x =", and in range "$i, $v :=", with or without spaces.
  for (;;) {
    const Token& v = Peek();
    if (v.type != TokenType::kVariable) break;
    const Token& next = PeekSecond();
    if (next.type == TokenType::kAssign || next.type == TokenType::kDeclare) {
      pipe->is_assign = next.type == TokenType::kAssign;
      next_ += 2;
      pipe->decl.push_back(NewNameNode<VariableNode>(arena_, MakePos(v), v.value));
      Declare(v.value);
      break;
    }
    if (next.type == TokenType::kChar && next.value == ",") {
      next_ += 2;
      pipe->decl.push_back(NewNameNode<VariableNode>(arena_, MakePos(v), v.value));
      Declare(v.value);
      if (context == "range" && pipe->decl.size() < 2) {
        TokenType t = Peek().type;
        if (t == TokenType::kVariable || t == TokenType::kRightDelim ||
            t == TokenType::kRightParen) {
          continue;
        }
        RecordPeek();
        Fail("range can only initialize variables");
        return nullptr;
      }
      Fail("too many declarations in " + std::string(context));
      return nullptr;
    }
    break;
  }
  for (;;) {
    const Token& token = Next();
    if (token.type == end) {
      if (pipe->cmds.empty()) {
        Fail("missing value for " + std::string(context));
        return nullptr;
      }
      for (size_t i = 1; i < pipe->cmds.size(); ++i) {
        switch (pipe->cmds[i]->args[0]->type) {
          case NodeType::kBool:
          case NodeType::kDot:
          case NodeType::kNil:
          case NodeType::kNumber:
          case NodeType::kString:
            Fail("non executable command in pipeline stage " + std::to_string(i + 1));
            return nullptr;
          default:
            break;
        }
      }
      return pipe;
    }
    CommandNode* command = Command(token, context);
    if (command == nullptr) return nullptr;
    pipe->cmds.push_back(command);
  }
}

CommandNode* Parser::Command(const Token& first, std::string_view context) {
  const Pos pos = MakePos(first);
  // The arguments gather on the stack, which is cheaper to write than pending_; a command with
  // more than kStackArgs moves each full batch of them to pending_.
  constexpr size_t kStackArgs = 8;
  Node* stack_args[kStackArgs];
  size_t stack_count = 0;
  bool spilled = false;  // Whether full batches went to pending_, from first_pending on.
  size_t first_pending = 0;
  const Token* token = &first;
  for (;;) {
    // The token after the term is looked at once, for the fields that may extend the term and
    // for what follows the operand. It is kept here rather than read back from next_: the stores
    // of the term's node could change next_ as far as the compiler knows, so that every read of
    // it would wait for a load before the load of the token's type.
    const Token* after = token + 1;
    Node* operand = Term(*token, context, &after);
    if (operand == nullptr) break;
    if (IsAdjacentField(*after)) [[unlikely]] {
      operand = WithFields(operand);
      if (operand == nullptr) break;
      after = &Peek();
    }
    if (stack_count == kStackArgs) [[unlikely]] {
      // The commands nested in the arguments have taken theirs out of pending_ again.
      if (!spilled) first_pending = pending_.size();
      spilled = true;
      pending_.insert(pending_.end(), stack_args, stack_args + kStackArgs);
      stack_count = 0;
    }
    stack_args[stack_count++] = operand;
    // A space ends the operand; the next one, if any, starts at the token after it.
    if (after->space_before && StartsOperand(*after)) {
      token = after;
      next_ = after + 1;
      continue;
    }
    // The right delimiter or parenthesis is left for the pipeline, a pipe ends the command.
    if (after->type != TokenType::kRightDelim && after->type != TokenType::kRightParen) {
      next_ = after + 1;
      if (after->type != TokenType::kPipe) Unexpected(*after, "operand");
    }
    break;
  }
  CommandNode* command;
  if (!spilled) [[likely]] {
    // The node and its arguments in one allocation.
    Node** room;
    command = arena_->NewWithRoom<CommandNode>(stack_count, &room, pos, arena_);
    command->args.UseMemory(room, stack_count, stack_count);
    // The bound kStackArgs, which stack_count never passes, lets the compiler make the copy a few
    // stores; std::copy calls memmove, which costs more for so few.
    for (size_t i = 0; i < stack_count && i < kStackArgs; ++i) room[i] = stack_args[i];
  } else {
    command = arena_->New<CommandNode>(pos, arena_);
    pending_.insert(pending_.end(), stack_args, stack_args + stack_count);
    TakePending(first_pending, &command->args);
  }
  if (Failed()) return nullptr;
  return command;
}

Node* Parser::WithFields(Node* node) {
  // The fields extend a field or variable, which then starts at the first of them, and make a
  // chain of any other term.
  Pos pos = MakePos(Peek());
  ArenaVector<std::string_view>* names;
  switch (node->type) {
    case NodeType::kField:
      names = &static_cast<FieldNode*>(node)->ident;
      node->pos = pos;
      break;
    case NodeType::kVariable:
      names = &static_cast<VariableNode*>(node)->ident;
      node->pos = pos;
      break;
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot:
      RecordPeek();
      Fail("unexpected . after term " + Quote(node->String()));
      return nullptr;
    default: {
      auto* chain = arena_->New<ChainNode>(pos, node, arena_);
      names = &chain->field;
      node = chain;
      break;
    }
  }
  size_t count = 0;
  while (IsAdjacentField(next_[count])) ++count;
  names->reserve(names->size() + count);
  while (IsAdjacentField(Peek())) names->push_back(Next().value.substr(1));
  return node;
}

Node* Parser::Term(const Token& token, std::string_view context, const Token** after) {
  Pos pos = MakePos(token);
  switch (token.type) {
    case TokenType::kIdentifier: {
      auto* identifier = arena_->New<IdentifierNode>(pos, token.value);
      // The node has looked the name up among the built-in functions, the only ones there are.
      if (identifier->builtin == nullptr) {
        Fail("function " + Quote(token.value) + " not defined");
        return nullptr;
      }
      return identifier;
    }
    case TokenType::kDot:
      return arena_->New<DotNode>(pos);
    case TokenType::kNil:
      return arena_->New<NilNode>(pos);
    case TokenType::kVariable: {
      VariableNode* variable = NewVariable(token);
      if (variable == nullptr) Fail("undefined variable " + Quote(token.value));
      return variable;
    }
    case TokenType::kField:
      return NewNameNode<FieldNode>(arena_, pos, token.value.substr(1));
    case TokenType::kBool:
      // The lexer makes boolean tokens of "true" and "false" only.
      return arena_->New<BoolNode>(pos, token.value[0] == 't');
    case TokenType::kCharConstant:
    case TokenType::kComplex:
    case TokenType::kNumber:
      return NewNumber(token);
    case TokenType::kLeftParen: {
      if (!Enter()) return nullptr;
      PipeNode* pipe = Pipeline("parenthesized pipeline", TokenType::kRightParen);
      if (Failed()) return nullptr;
      Leave();
      *after = &Peek();
      return pipe;
    }
    case TokenType::kString:
    case TokenType::kRawString: {
      std::optional<std::string_view> text = StringValue(token);
      if (!text) {
        Fail("invalid syntax");
        return nullptr;
      }
      return arena_->New<StringNode>(pos, token.value, *text);
    }
    default:
      Unexpected(token, context);
      return nullptr;
  }
}

VariableNode* Parser::NewVariable(const Token& token) {
  // The innermost declaration of the name in the tree, whose view the node takes over.
  const uint64_t key = VariableKey(token.value);
  const ScopeVariable* const tree_vars = vars_.data() + context_.first_var;
  // Counted as the slot, the index from the tree's first variable on.
  size_t slot = vars_.size() - context_.first_var;
  do {
    if (slot == 0) return nullptr;
    --slot;
  } while (!IsNamed(tree_vars[slot], key, token.value));
  auto* variable = NewNameNode<VariableNode>(arena_, MakePos(token), tree_vars[slot].name);
  variable->slot = static_cast<int32_t>(slot);
  return variable;
}

std::optional<std::string_view> Parser::StringValue(const Token& token) {
  // A plain string's token holds both quotes: the text between them needs no bounds check.
  if (token.plain_string) return std::string_view(token.value.data() + 1, token.value.size() - 2);
  return Unquote(token.value, arena_);
}

Node* Parser::NewNumber(const Token& token) {
  if (token.type == TokenType::kNumber) {
    std::optional<int64_t> value = ShortDecimalValue(token.value);
    if (!value) value = SeparatedOrBasedIntegerValue(token.value);
    if (value) return arena_->New<NumberNode>(MakePos(token), token.value, *value);
  }
  auto* n = arena_->New<NumberNode>(MakePos(token));
  n->text = token.value;
  return ParseNumber(token, n);
}

Node* Parser::ParseNumber(const Token& token, NumberNode* n) {
  const std::string_view text = token.value;
  if (token.type == TokenType::kNumber) {
    if (std::optional<double> f = ShortDecimalFloatValue(text)) {
      n->written_as_float = true;
      SetFloatValue(n, *f);
      n->value = Value::Float(*f);
      return n;
    }
  }
  n->written_as_float = WrittenAsFloat(text);
  // A complex constant with no imaginary part is a float too, and an integer where it is one.
  auto simplify_complex = [](NumberNode* number) {
    if (number->complex_value.imag() == 0) SetFloatValue(number, number->complex_value.real());
  };
  if (token.type == TokenType::kCharConstant) {
    size_t i = 1;
    uint32_t r;
    bool multibyte;
    if (!UnquoteChar(text, &i, '\'', &r, &multibyte)) {
      Fail("invalid syntax");
      return nullptr;
    }
    if (text.substr(i) != "'") {
      Fail("malformed character constant: " + std::string(text));
      return nullptr;
    }
    n->is_int = n->is_uint = n->is_float = true;
    n->int_value = r;
    n->uint_value = r;
    n->float_value = r;
    return WithIdealValue(n);
  }
  if (token.type == TokenType::kComplex) {
    // Real and imaginary part: the imaginary one starts at the last sign not in an exponent.
    size_t split = std::string_view::npos;
    for (size_t i = text.size() - 1; i > 0; --i) {
      if ((text[i] == '+' || text[i] == '-') && Lower(text[i - 1]) != 'e' &&
          Lower(text[i - 1]) != 'p') {
        split = i;
        break;
      }
    }
    double re, im;
    if (split == std::string_view::npos || !ParseFloating(text.substr(0, split), &re) ||
        !ParseFloating(text.substr(split, text.size() - split - 1), &im)) {
      Fail("illegal number syntax: " + Quote(text));
      return nullptr;
    }
    n->is_complex = true;
    n->complex_value = {re, im};
    simplify_complex(n);
    return WithIdealValue(n);
  }
  if (!text.empty() && text.back() == 'i') {
    double f;
    if (ParseFloating(text.substr(0, text.size() - 1), &f)) {
      n->is_complex = true;
      n->complex_value = {0, f};
      simplify_complex(n);
      return WithIdealValue(n);
    }
  }
  uint64_t u = 0;
  if (ParseUnsigned(text, &u)) {
    n->is_uint = true;
    n->uint_value = u;
  }
  int64_t i;
  bool is_signed;
  if (text.starts_with('+') || text.starts_with('-')) {
    is_signed = ParseSigned(text, &i);
  } else {
    // Without a sign the text is a signed integer when it is the unsigned one above and fits.
    is_signed = n->is_uint && u <= static_cast<uint64_t>(INT64_MAX);
    i = static_cast<int64_t>(u);
  }
  if (is_signed) {
    n->is_int = true;
    n->int_value = i;
    if (i == 0) {
      n->is_uint = true;
      n->uint_value = 0;
    }
  }
  if (n->is_int) {
    n->is_float = true;
    n->float_value = static_cast<double>(n->int_value);
  } else if (n->is_uint) {
    n->is_float = true;
    n->float_value = static_cast<double>(n->uint_value);
  } else {
    double f;
    if (ParseFloating(text, &f)) {
      // ParseFloating takes a hexadecimal number only with its p exponent, so a number it takes
      // is written as a float exactly when it holds a point or an exponent.
      if (!n->written_as_float) {
        Fail("integer overflow: " + Quote(text));
        return nullptr;
      }
      SetFloatValue(n, f);
    }
  }
  if (!n->is_int && !n->is_uint && !n->is_float) {
    Fail("illegal number syntax: " + Quote(text));
    return nullptr;
  }
  return WithIdealValue(n);
}

}  // namespace

base::Status Parse(std::string_view name, std::string_view text, TemplateSet* set) {
  Parser parser(name, set->arena->Copy(text), set);
  return parser.Run(set);
}

base::Status ParseAndKeep(std::string_view name, std::string text, TemplateSet* set) {
  set->kept_texts.push_front(std::move(text));
  Parser parser(name, set->kept_texts.front(), set);
  return parser.Run(set);
}

}  // namespace templating
