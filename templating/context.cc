#include "templating/context.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "templating/byte_search.h"
#include "templating/format.h"

namespace templating {
namespace {

// Deeper ${ } nesting inside template literals than this is refused rather than tracked.
constexpr size_t kMaxTemplateLiteralNesting = 32;

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";  // U+2029

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A set of bytes to search text for: FindIn does what string_view::find_first_of does, without
// a call per byte of the text.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char b : bytes) contains_[static_cast<unsigned char>(b)] = true;
  }

  constexpr bool Contains(char c) const { return contains_[static_cast<unsigned char>(c)]; }

  // The position of the first byte of s at or after `from` that is in the set, or npos.
  size_t FindIn(std::string_view s, size_t from = 0) const {
    return FindMarked(s, from, contains_);
  }

 private:
  std::array<bool, 256> contains_{};
};

constexpr ByteSet kAsciiAlnums("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
bool IsAsciiAlnum(char c) { return kAsciiAlnums.Contains(c); }

constexpr ByteSet kHtmlSpaces(" \t\n\f\r");
bool IsHtmlSpace(char c) { return kHtmlSpaces.Contains(c); }

size_t EatWhiteSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsHtmlSpace(s[i])) ++i;
  return i;
}

// Quotes a piece of text for a message, cut to 32 bytes.
std::string Excerpt(std::string_view s) {
  std::string out;
  AppendQuoted(&out, s.substr(0, 32));
  return out;
}

// The bytes that end a line in script, and the first byte of the other two terminators.
constexpr ByteSet kJsLineEndStarts("\n\r\xE2");

// The first position in s of a JS line terminator.
size_t FindJsLineEnd(std::string_view s, size_t from) {
  for (size_t i = kJsLineEndStarts.FindIn(s, from); i != std::string_view::npos;
       i = kJsLineEndStarts.FindIn(s, i + 1)) {
    if (s[i] != '\xE2') return i;
    if (s.substr(i, 3) == kLineSeparator || s.substr(i, 3) == kParagraphSeparator) return i;
  }
  return std::string_view::npos;
}

State ContentStateOf(Element e) {
  switch (e) {
    case Element::kScript:
      return State::kJs;
    case Element::kStyle:
      return State::kCss;
    case Element::kTextarea:
    case Element::kTitle:
      return State::kRcdata;
    case Element::kNone:
      break;
  }
  return State::kText;
}

std::string_view ElementName(Element e) {
  switch (e) {
    case Element::kScript:
      return "script";
    case Element::kStyle:
      return "style";
    case Element::kTextarea:
      return "textarea";
    case Element::kTitle:
      return "title";
    case Element::kNone:
      break;
  }
  return "";
}

// The special element with the given tag name, in any letter case. Inlined into OpenMarkupAt,
// which Advance takes for every tag.
[[gnu::always_inline]] inline Element SpecialElementNamed(std::string_view name) {
  switch (name.size()) {
    case 5:
      if (EqualFold(name, "style")) return Element::kStyle;
      if (EqualFold(name, "title")) return Element::kTitle;
      break;
    case 6:
      if (EqualFold(name, "script")) return Element::kScript;
      break;
    case 8:
      if (EqualFold(name, "textarea")) return Element::kTextarea;
      break;
    default:
      break;
  }
  return Element::kNone;
}

// Reads a tag name at s[i]: letters and digits, with single ":" or "-" between them. Returns its
// end, i when there is none. Inlined into OpenMarkupAt, which Advance takes for every tag.
[[gnu::always_inline]] inline size_t EatTagName(std::string_view s, size_t i) {
  if (i >= s.size() || !IsAsciiAlpha(s[i])) return i;
  size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (IsAsciiAlnum(x)) {
      ++j;
    } else if ((x == ':' || x == '-') && j + 1 < s.size() && IsAsciiAlnum(s[j + 1])) {
      j += 2;
    } else {
      break;
    }
  }
  return j;
}

// The bytes that end an attribute name, and the ones among them that must not appear in one.
constexpr ByteSet kAttrNameStops(" \t\n\f\r=>'\"<");
constexpr ByteSet kAttrNameRefused("'\"<");

// The end of the attribute name starting at s[i]: the position of its first stop byte, or the
// size of s.
size_t EatAttrName(std::string_view s, size_t i) {
  while (i < s.size() && !kAttrNameStops.Contains(s[i])) ++i;
  return i;
}

// Moves *c to the error for the refused byte s[j] in the attribute name that starts at s[i],
// and consumes the rest of s. Out of line, so that the steps that do not fail carry no message
// temporaries.
[[gnu::noinline]] size_t FailAttrName(Context* c, std::string_view s, size_t i, size_t j,
                                      ContextStore* store) {
  *c = store->Error(Excerpt(s.substr(j, 1)) + " in attribute name: " + Excerpt(s.substr(i)));
  return s.size();
}

// The position of "</tag" followed by a separator in s, in any letter case.
size_t IndexTagEnd(std::string_view s, std::string_view tag) {
  size_t from = 0;
  while (true) {
    size_t i = s.find("</", from);
    if (i == std::string_view::npos) return i;
    size_t rest = i + 2;
    if (rest + tag.size() < s.size() && EqualFold(s.substr(rest, tag.size()), tag)) {
      char sep = s[rest + tag.size()];
      if (sep == '>' || sep == ' ' || sep == '\t' || sep == '\n' || sep == '\f' || sep == '/') {
        return i;
      }
    }
    from = i + 2;
  }
}

// Moves *c to state s inside element e and gives every other field its default value. Inlined:
// it ends most steps, and is a few stores.
[[gnu::always_inline]] inline void Reset(Context* c, State s, Element e = Element::kNone) {
  Context fresh;
  fresh.state = s;
  fresh.element = e;
  *c = fresh;
}

// Each transition below consumes a prefix of `s`, which follows a point in context *c, moves *c to
// the context after it and returns the number of bytes consumed.

// In element text, moves *c into the tag or comment that the "<" at s[i] opens and returns the
// end of the tag name or of "<!--"; returns 0 and leaves *c alone when that "<" opens nothing.
// Inlined into Advance, which takes it for every tag.
[[gnu::always_inline]] inline size_t OpenMarkupAt(Context* c, std::string_view s, size_t i) {
  if (i + 1 < s.size() && s[i + 1] == '!' && s.substr(i, 4) == "<!--") {
    Reset(c, State::kHtmlComment);
    return i + 4;
  }
  size_t name = i + 1;
  const bool end = name < s.size() && s[name] == '/';
  if (end) ++name;
  const size_t j = EatTagName(s, name);
  if (j == name) return 0;
  // An end tag is in no special element: the content of the one it closes has ended.
  Reset(c, State::kTag, end ? Element::kNone : SpecialElementNamed(s.substr(name, j - name)));
  return j;
}

// A transition in element text ends at its first "<": after the name or "<!--" that it opens, or
// right after it when it opens nothing, so that a "<" of the text, which the escaper rewrites,
// is the last byte of a transition that stays in element text. Advance takes this transition
// itself, on the whole text.
size_t TText(Context* c, std::string_view s, ContextStore*) {
  const size_t i = s.find('<');
  if (i == std::string_view::npos) return s.size();
  if (size_t j = OpenMarkupAt(c, s, i)) return j;
  return i + 1;
}

size_t TBeforeValue(Context* c, std::string_view s, ContextStore*) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return s.size();
  c->delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '\'') {
    c->delim = Delim::kSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    c->delim = Delim::kDoubleQuote;
    ++i;
  }
  c->state = ValueStateOf(c->attr);
  return i;
}

// The content of an attribute name that AttrContentOf knows by itself, without taking off a
// prefix, or null. Such names are lower case.
const AttrContent* KnownAttrContent(std::string_view name);

// The kind of the attribute `name` of an `element` tag.
AttrKind AttrKindOf(Element element, std::string_view name) {
  // Most names are known ones, found as they are, which are lower case already.
  const AttrContent* known = KnownAttrContent(name);
  // AttrContentOf takes lower-case names; only the others are copied to be lowered.
  if (known == nullptr &&
      std::any_of(name.begin(), name.end(), [](char x) { return x >= 'A' && x <= 'Z'; })) {
    return AttrKindOf(element, ToLower(name));
  }
  if (element == Element::kScript && name == "type") return AttrKind::kScriptType;
  switch (known != nullptr ? *known : AttrContentOf(name)) {
    case AttrContent::kUrl:
      return AttrKind::kUrl;
    case AttrContent::kCss:
      return AttrKind::kStyle;
    case AttrContent::kJs:
      return AttrKind::kScript;
    case AttrContent::kSrcset:
      return AttrKind::kSrcset;
    default:
      return AttrKind::kNone;
  }
}

// Moves *c, at the end s[0, i) of an attribute value of an `element` tag, back between the
// attributes of the tag and returns i; or past the tag when it ends right after the value, as
// this step then takes the ">" rather than leaving it to one of TTag.
size_t EndAttrValue(Context* c, std::string_view s, size_t i, Element element) {
  if (i < s.size() && s[i] == '>') {
    Reset(c, ContentStateOf(element), element);
    return i + 1;
  }
  Reset(c, State::kTag, element);
  return i;
}

// Moves *c to the error for a tag that goes on at s[i] with neither space, a name nor its end.
[[gnu::noinline]] size_t FailTagContent(Context* c, std::string_view s, size_t i,
                                        ContextStore* store) {
  *c = store->Error("expected space, attribute name, or end of tag, but got " +
                    Excerpt(s.substr(i)));
  return s.size();
}

// TTag at the attribute whose name starts at s[i]. Out of line, so that the steps that only end
// a tag keep a small frame.
[[gnu::noinline]] size_t TTagAttribute(Context* c, std::string_view s, size_t i,
                                       ContextStore* store) {
  const Element element = c->element;
  const size_t j = EatAttrName(s, i);
  if (j < s.size() && kAttrNameRefused.Contains(s[j])) return FailAttrName(c, s, i, j, store);
  if (i == j) return FailTagContent(c, s, i, store);
  const std::string_view name = s.substr(i, j - i);
  if (j + 1 < s.size() && s[j] == '=' && (s[j + 1] == '"' || s[j + 1] == '\'') &&
      (element != Element::kScript || !EqualFold(name, "type"))) {
    // Most values are quoted right after the "=" and end in the same text: this step takes the
    // value and the closing quote too. Nothing of the attribute outlasts such a value but a
    // script element's type, so its kind is not looked up.
    const size_t quote = s[j + 1] == '"' ? FindFirstOf<'"'>(s, j + 2) : FindFirstOf<'\''>(s, j + 2);
    if (quote != std::string_view::npos) {
      return EndAttrValue(c, s, quote + 1, element);
    }
  }
  const AttrKind attr = AttrKindOf(element, name);
  Reset(c, j == s.size() ? State::kAttrName : State::kAfterName, element);
  c->attr = attr;
  if (j + 1 < s.size() && s[j] == '=' && !IsHtmlSpace(s[j + 1])) {
    // An "=" right after the name, and the value's opening quote, cross no line: this step takes
    // them rather than leaving them to one of TAfterName and one of TBeforeValue.
    c->state = State::kBeforeValue;
    return j + 1 + TBeforeValue(c, s.substr(j + 1), store);
  }
  return j;
}

size_t TTag(Context* c, std::string_view s, ContextStore* store) {
  const size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return s.size();
  if (s[i] != '>') return TTagAttribute(c, s, i, store);
  const Element element = c->element;
  Reset(c, ContentStateOf(element), element);
  return i + 1;
}

size_t TAttrName(Context* c, std::string_view s, ContextStore* store) {
  const size_t i = EatAttrName(s, 0);
  if (i == s.size()) return i;
  if (kAttrNameRefused.Contains(s[i])) return FailAttrName(c, s, 0, i, store);
  c->state = State::kAfterName;
  return i;
}

size_t TAfterName(Context* c, std::string_view s, ContextStore*) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return s.size();
  if (s[i] != '=') {
    // The tag ends or another attribute begins: this one had no value.
    c->state = State::kTag;
    return i;
  }
  c->state = State::kBeforeValue;
  return i + 1;
}

size_t THtmlComment(Context* c, std::string_view s, ContextStore*) {
  size_t i = s.find("-->");
  if (i == std::string_view::npos) return s.size();
  Reset(c, State::kText);
  return i + 3;
}

// The position in text.substr(from) of the end tag of the special element that c lies in, or
// the size of that rest when it holds none. The first "</name" at or after a position is the
// one *search found as long as the position lies between the start of that search and the tag,
// so the text is searched again only for another element or past the tag found.
size_t SpecialTagEnd(const Context& c, std::string_view text, size_t from, EndTagSearch* search) {
  const size_t rest = text.size() - from;
  if (c.element == Element::kNone) return rest;
  // An end tag inside a script literal does not end the element here: the text rewriting writes
  // its "<" as \x3C, so neither does it in the page.
  if (c.element == Element::kScript && IsInScriptLiteral(c.state)) return rest;
  if (search->element != c.element || from < search->from || from > search->at) {
    size_t i = IndexTagEnd(text.substr(from), ElementName(c.element));
    search->element = c.element;
    search->from = from;
    search->at = i == std::string_view::npos ? i : from + i;
  }
  return search->at == std::string_view::npos ? rest : search->at - from;
}

constexpr ByteSet kQueryOrFragmentStarts("#?");

size_t TUrl(Context* c, std::string_view s, ContextStore*) {
  if (kQueryOrFragmentStarts.FindIn(s) != std::string_view::npos) {
    c->url_part = UrlPart::kQueryOrFrag;
  } else if (EatWhiteSpace(s, 0) != s.size() && c->url_part == UrlPart::kNone) {
    c->url_part = UrlPart::kPreQuery;
  }
  return s.size();
}

bool IsJsIdentPart(char c) { return IsAsciiAlnum(c) || c == '$' || c == '_'; }

// Whether a "/" after the script text `s` starts a regular expression, judged from the last
// significant token of s; `preceding` holds when s has none.
JsCtx NextJsCtx(std::string_view s, JsCtx preceding) {
  while (!s.empty()) {
    char c = s.back();
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '\v') {
      s.remove_suffix(1);
    } else if (s.size() >= 3 && (s.substr(s.size() - 3) == kLineSeparator ||
                                 s.substr(s.size() - 3) == kParagraphSeparator)) {
      s.remove_suffix(3);
    } else {
      break;
    }
  }
  if (s.empty()) return preceding;
  size_t n = s.size();
  char c = s[n - 1];
  switch (c) {
    case '+':
    case '-': {
      // "++" and "--" end an operand; a single + or - is an operator.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      return (n - start) % 2 == 1 ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      return n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9' ? JsCtx::kDivOp : JsCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
      return JsCtx::kRegexp;
    default: {
      size_t j = n;
      while (j > 0 && IsJsIdentPart(s[j - 1])) --j;
      static constexpr std::string_view kKeywords[] = {
          "break", "case",       "continue", "delete", "do",  "else",   "finally",
          "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
      std::string_view word = s.substr(j);
      for (std::string_view k : kKeywords) {
        if (word == k) return JsCtx::kRegexp;
      }
      return JsCtx::kDivOp;
    }
  }
}

// Enters a ${ } substitution, which has no open "{" yet.
void OpenSubstitution(JsBraceDepths* braces, ContextStore* store) {
  if (braces->levels > 0) braces->outer = store->Save(braces->innermost, braces->outer);
  braces->innermost = 0;
  ++braces->levels;
}

// Leaves the innermost ${ } substitution for the one around it, if any.
void CloseSubstitution(JsBraceDepths* braces) {
  if (--braces->levels == 0) {
    braces->innermost = 0;
    return;
  }
  braces->innermost = braces->outer->depth;
  braces->outer = braces->outer->outer;
}

constexpr ByteSet kJsSpecials("\"`'/{}<-#");

size_t TJs(Context* c, std::string_view s, ContextStore* store) {
  size_t k = 0;
  size_t i;
  while (true) {
    i = kJsSpecials.FindIn(s, k);
    if (i == std::string_view::npos) {
      c->js_ctx = NextJsCtx(s, c->js_ctx);
      return s.size();
    }
    char x = s[i];
    // Characters that only matter in some combinations are left to NextJsCtx otherwise.
    bool plain = (x == '<' && s.substr(i, 4) != "<!--") || (x == '-' && s.substr(i, 3) != "-->") ||
                 (x == '#' && s.substr(i, 2) != "#!") ||
                 ((x == '{' || x == '}') && c->js_brace_depths.levels == 0);
    if (!plain) break;
    k = i + 1;
  }
  c->js_ctx = NextJsCtx(s.substr(0, i), c->js_ctx);
  switch (s[i]) {
    case '"':
      c->state = State::kJsDqString;
      c->js_ctx = JsCtx::kRegexp;
      break;
    case '\'':
      c->state = State::kJsSqString;
      c->js_ctx = JsCtx::kRegexp;
      break;
    case '`':
      c->state = State::kJsTemplate;
      c->js_ctx = JsCtx::kRegexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c->state = State::kJsLineComment;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c->state = State::kJsBlockComment;
        ++i;
      } else if (c->js_ctx == JsCtx::kRegexp) {
        c->state = State::kJsRegexp;
      } else if (c->js_ctx == JsCtx::kDivOp) {
        c->js_ctx = JsCtx::kRegexp;
      } else {
        *c = store->Error("'/' could start a division or regexp: " + Excerpt(s.substr(i)));
        return s.size();
      }
      break;
    case '<':
      c->state = State::kJsHtmlOpenComment;
      i += 3;
      break;
    case '-':
      c->state = State::kJsHtmlCloseComment;
      i += 2;
      break;
    case '#':
      c->state = State::kJsLineComment;
      ++i;
      break;
    case '{':
      ++c->js_brace_depths.innermost;
      c->js_ctx = JsCtx::kRegexp;
      break;
    case '}':
      c->js_ctx = JsCtx::kRegexp;
      if (--c->js_brace_depths.innermost < 0) {
        // The "}" that closes a ${ } substitution: back in the template literal.
        CloseSubstitution(&c->js_brace_depths);
        c->state = State::kJsTemplate;
      }
      break;
    default:
      break;
  }
  return i + 1;
}

constexpr ByteSet kJsTemplateSpecials("`\\$");

size_t TJsTemplate(Context* c, std::string_view s, ContextStore* store) {
  size_t k = 0;
  while (true) {
    size_t i = kJsTemplateSpecials.FindIn(s, k);
    if (i == std::string_view::npos) return s.size();
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          *c = store->Error("unfinished escape sequence in JS template literal: " + Excerpt(s));
          return s.size();
        }
        break;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          if (c->js_brace_depths.levels >= kMaxTemplateLiteralNesting) {
            *c = store->Error("template literal substitutions nest too deep");
            return s.size();
          }
          OpenSubstitution(&c->js_brace_depths, store);
          c->state = State::kJs;
          c->js_ctx = JsCtx::kRegexp;
          return i + 2;
        }
        break;
      case '`':
        c->state = State::kJs;
        c->js_ctx = JsCtx::kDivOp;
        return i + 1;
    }
    k = i + 1;
  }
}

// The bytes that end or escape a string quoted with " or ', in script and in style alike.
constexpr ByteSet kDqStringEndAndEscape("\\\"");
constexpr ByteSet kSqStringEndAndEscape("\\'");
constexpr ByteSet kJsRegexpSpecials("\\/[]");

size_t TJsDelimited(Context* c, std::string_view s, ContextStore* store) {
  const ByteSet* specials = &kDqStringEndAndEscape;
  if (c->state == State::kJsSqString) specials = &kSqStringEndAndEscape;
  if (c->state == State::kJsRegexp) specials = &kJsRegexpSpecials;
  size_t k = 0;
  bool in_charset = false;
  while (true) {
    size_t i = specials->FindIn(s, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          *c = store->Error("unfinished escape sequence in JS string: " + Excerpt(s));
          return s.size();
        }
        break;
      case '[':
        in_charset = true;
        break;
      case ']':
        in_charset = false;
        break;
      case '/':
        // The "/" of a "</script" inside a regexp does not end it: the rewriting escapes the "<".
        if (i > 0 && i + 7 <= s.size() && EqualFold(s.substr(i - 1, 8), "</script")) {
          ++i;
          break;
        }
        [[fallthrough]];
      default:
        if (!in_charset) {
          c->state = State::kJs;
          c->js_ctx = JsCtx::kDivOp;
          return i + 1;
        }
        break;
    }
    k = i + 1;
  }
  if (in_charset) {
    *c = store->Error("unfinished JS regexp charset: " + Excerpt(s));
  }
  return s.size();
}

size_t TBlockComment(Context* c, std::string_view s, ContextStore*) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return s.size();
  c->state = c->state == State::kJsBlockComment ? State::kJs : State::kCss;
  return i + 2;
}

constexpr ByteSet kCssLineEnds("\n\f\r");

size_t TLineComment(Context* c, std::string_view s, ContextStore*) {
  const bool css = c->state == State::kCssLineComment;
  size_t i = css ? kCssLineEnds.FindIn(s) : FindJsLineEnd(s, 0);
  if (i == std::string_view::npos) return s.size();
  c->state = css ? State::kCss : State::kJs;
  // The line end is not part of the comment.
  return i;
}

bool EndsWithCssKeyword(std::string_view s, std::string_view keyword) {
  size_t n = keyword.size();
  if (s.size() < n || !EqualFold(s.substr(s.size() - n), keyword)) return false;
  if (s.size() == n) return true;
  char before = s[s.size() - n - 1];
  // The keyword must not be the end of a longer name.
  return !(IsAsciiAlnum(before) || before == '-' || before == '_' ||
           static_cast<unsigned char>(before) >= 0x80);
}

size_t TCss(Context* c, std::string_view s, ContextStore*) {
  size_t k = 0;
  while (true) {
    // The bytes that may start a url( ), a comment or a string.
    size_t i = FindFirstOf<'(', '"', '\'', '/'>(s, k);
    if (i == std::string_view::npos) return s.size();
    switch (s[i]) {
      case '(': {
        std::string_view p = s.substr(0, i);
        while (!p.empty() && IsHtmlSpace(p.back())) p.remove_suffix(1);
        if (EndsWithCssKeyword(p, "url")) {
          size_t j = EatWhiteSpace(s, i + 1);
          if (j < s.size() && s[j] == '"') {
            c->state = State::kCssDqUrl;
            ++j;
          } else if (j < s.size() && s[j] == '\'') {
            c->state = State::kCssSqUrl;
            ++j;
          } else {
            c->state = State::kCssUrl;
          }
          c->url_part = UrlPart::kNone;
          return j;
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c->state = State::kCssLineComment;
            return i + 2;
          }
          if (s[i + 1] == '*') {
            c->state = State::kCssBlockComment;
            return i + 2;
          }
        }
        break;
      case '"':
        c->state = State::kCssDqString;
        c->url_part = UrlPart::kNone;
        return i + 1;
      case '\'':
        c->state = State::kCssSqString;
        c->url_part = UrlPart::kNone;
        return i + 1;
    }
    k = i + 1;
  }
}

// Unquoted URLs end at white space or ")".
constexpr ByteSet kCssUrlEndAndEscape("\\\t\n\f\r )");

size_t TCssString(Context* c, std::string_view s, ContextStore* store) {
  const ByteSet* end_and_escape = &kCssUrlEndAndEscape;
  switch (c->state) {
    case State::kCssDqString:
    case State::kCssDqUrl:
      end_and_escape = &kDqStringEndAndEscape;
      break;
    case State::kCssSqString:
    case State::kCssSqUrl:
      end_and_escape = &kSqStringEndAndEscape;
      break;
    default:
      break;
  }
  size_t k = 0;
  while (true) {
    size_t i = end_and_escape->FindIn(s, k);
    if (i == std::string_view::npos) {
      // The rest holds no backslash, so it decodes as itself.
      TUrl(c, s.substr(k), store);
      return s.size();
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        *c = store->Error("unfinished escape sequence in CSS string: " + Excerpt(s));
        return s.size();
      }
    } else {
      c->state = State::kCss;
      c->url_part = UrlPart::kNone;
      return i + 1;
    }
    TUrl(c, DecodeCss(s.substr(0, i + 1)), store);
    k = i + 1;
  }
}

// States whose text needs no scan: Advance passes raw text up to the element's end tag and
// leaves the element there, plain and srcset values hold nothing that moves the context, and
// nothing follows an error or a {{break}}.
size_t TConsumeAll(Context*, std::string_view s, ContextStore*) { return s.size(); }

// The transition of each state, by its value: one indirect call per step, into a function with
// only the frame that its own state needs.
using Transition = size_t (*)(Context*, std::string_view, ContextStore*);
constexpr Transition kTransitions[] = {
    TText,          // kText
    TTag,           // kTag
    TAttrName,      // kAttrName
    TAfterName,     // kAfterName
    TBeforeValue,   // kBeforeValue
    THtmlComment,   // kHtmlComment
    TConsumeAll,    // kRcdata
    TConsumeAll,    // kAttr
    TUrl,           // kUrl
    TConsumeAll,    // kSrcset
    TJs,            // kJs
    TJsDelimited,   // kJsDqString
    TJsDelimited,   // kJsSqString
    TJsTemplate,    // kJsTemplate
    TJsDelimited,   // kJsRegexp
    TBlockComment,  // kJsBlockComment
    TLineComment,   // kJsLineComment
    TLineComment,   // kJsHtmlOpenComment
    TLineComment,   // kJsHtmlCloseComment
    TCss,           // kCss
    TCssString,     // kCssDqString
    TCssString,     // kCssSqString
    TCssString,     // kCssDqUrl
    TCssString,     // kCssSqUrl
    TCssString,     // kCssUrl
    TBlockComment,  // kCssBlockComment
    TLineComment,   // kCssLineComment
    TConsumeAll,    // kError
    TConsumeAll,    // kDead
};
static_assert(std::size(kTransitions) == static_cast<size_t>(State::kDead) + 1);

size_t TransitionIn(Context* c, std::string_view s, ContextStore* store) {
  return kTransitions[static_cast<size_t>(c->state)](c, s, store);
}

// Advance outside attribute values inside a special element, whose content ends at its end tag;
// the end of the text counts as one, also outside special elements.
[[gnu::noinline]] size_t AdvanceToEndTag(Context* c, std::string_view text, size_t from,
                                         EndTagSearch* search, ContextStore* store) {
  size_t i = SpecialTagEnd(*c, text, from, search);
  // At the end tag of a special element: everything before it has been consumed.
  if (i == 0) {
    Reset(c, State::kText);
    return 0;
  }
  return TransitionIn(c, text.substr(from, i), store);
}

// Where an unquoted attribute value ends, and what it must not hold.
constexpr ByteSet kUnquotedValueEnds(" \t\n\f\r>");
constexpr ByteSet kUnquotedValueRefused("\"'<=`");

// Moves *c, in an unquoted attribute value, to the error for the refused byte s[j] of the value
// s[0, end).
[[gnu::noinline]] size_t FailUnquotedValue(Context* c, std::string_view s, size_t j, size_t end,
                                           ContextStore* store) {
  *c = store->Error(Excerpt(s.substr(j, 1)) +
                    " in unquoted attribute value: " + Excerpt(s.substr(0, end)));
  return s.size();
}

// Consumes all of s, an attribute value that goes on past it, following its decoded text in
// the value's own language. Out of line, so that the steps that end a value carry none of its
// temporaries.
[[gnu::noinline]] size_t FollowValue(Context* c, std::string_view s, ContextStore* store) {
  std::string decoded;
  std::string_view u = s;
  if (s.find('&') != std::string_view::npos) {
    decoded = UnescapeHtml(s);
    u = decoded;
  }
  while (!u.empty()) {
    // A step that consumes nothing changes the state, or fails: the state alone tells whether
    // this one made progress.
    const State before = c->state;
    size_t n = TransitionIn(c, u, store);
    if (n == 0 && (c->state == State::kError || c->state == before)) break;
    u.remove_prefix(std::min(n, u.size()));
  }
  return s.size();
}

// Advance inside an attribute value: finds where the value ends. Out of line, like
// AdvanceToEndTag, so that Advance keeps a small frame.
[[gnu::noinline]] size_t AdvanceInValue(Context* c, std::string_view s, ContextStore* store) {
  size_t i = c->delim == Delim::kDoubleQuote   ? FindFirstOf<'"'>(s, 0)
             : c->delim == Delim::kSingleQuote ? FindFirstOf<'\''>(s, 0)
                                               : kUnquotedValueEnds.FindIn(s);
  if (i == std::string_view::npos) i = s.size();
  if (c->delim == Delim::kSpaceOrTagEnd) {
    // Browsers disagree on where such values end, so they are refused.
    size_t j = kUnquotedValueRefused.FindIn(s.substr(0, i));
    if (j != std::string_view::npos) return FailUnquotedValue(c, s, j, i, store);
  }
  if (i == s.size()) return FollowValue(c, s, store);
  Element element = c->element;
  // A script element whose type is not a script language holds no script.
  if (c->state == State::kAttr && c->element == Element::kScript &&
      c->attr == AttrKind::kScriptType && !IsJsMimeType(s.substr(0, i))) {
    element = Element::kNone;
  }
  if (c->delim != Delim::kSpaceOrTagEnd) ++i;  // The closing quote.
  return EndAttrValue(c, s, i, element);
}

std::string_view StateName(State s) {
  static constexpr std::string_view kNames[] = {
      "element text",
      "tag",
      "attribute name",
      "after attribute name",
      "before attribute value",
      "HTML comment",
      "raw text",
      "attribute value",
      "URL",
      "srcset",
      "script",
      "script string in double quotes",
      "script string in single quotes",
      "script template literal",
      "script regular expression",
      "script block comment",
      "script line comment",
      "script comment opened by <!--",
      "script comment opened by -->",
      "style",
      "style string in double quotes",
      "style string in single quotes",
      "style URL in double quotes",
      "style URL in single quotes",
      "style URL",
      "style block comment",
      "style line comment",
      "error",
      "dead",
  };
  return kNames[static_cast<size_t>(s)];
}

}  // namespace

std::string ContextString(const Context& c) {
  std::string out = "{";
  out += StateName(c.state);
  switch (c.delim) {
    case Delim::kDoubleQuote:
      out += ", in double quotes";
      break;
    case Delim::kSingleQuote:
      out += ", in single quotes";
      break;
    case Delim::kSpaceOrTagEnd:
      out += ", unquoted";
      break;
    case Delim::kNone:
      break;
  }
  switch (c.url_part) {
    case UrlPart::kPreQuery:
      out += ", URL before query";
      break;
    case UrlPart::kQueryOrFrag:
      out += ", URL query or fragment";
      break;
    case UrlPart::kUnknown:
      out += ", URL part unknown";
      break;
    case UrlPart::kNone:
      break;
  }
  if (c.js_ctx == JsCtx::kDivOp) out += ", after a script value";
  if (c.js_ctx == JsCtx::kUnknown) out += ", script slash ambiguous";
  switch (c.attr) {
    case AttrKind::kScript:
      out += ", script attribute";
      break;
    case AttrKind::kScriptType:
      out += ", script type attribute";
      break;
    case AttrKind::kStyle:
      out += ", style attribute";
      break;
    case AttrKind::kUrl:
      out += ", URL attribute";
      break;
    case AttrKind::kSrcset:
      out += ", srcset attribute";
      break;
    case AttrKind::kNone:
      break;
  }
  if (c.element != Element::kNone) {
    out += ", element ";
    out += ElementName(c.element);
  }
  if (c.js_brace_depths.levels > 0) {
    // The counters, outermost first.
    std::array<int, kMaxTemplateLiteralNesting> depths;
    const size_t levels = c.js_brace_depths.levels;
    depths[levels - 1] = c.js_brace_depths.innermost;
    const OuterBraceDepth* outer = c.js_brace_depths.outer;
    for (size_t k = levels - 1; k > 0; --k, outer = outer->outer) depths[k - 1] = outer->depth;
    out += ", braces";
    for (size_t k = 0; k < levels; ++k) {
      out += ' ';
      out += std::to_string(depths[k]);
    }
  }
  out += "}";
  return out;
}

namespace {

// One transition.
[[gnu::always_inline]] inline size_t AdvanceOnce(Context* c, std::string_view text, size_t from,
                                                 EndTagSearch* search, ContextStore* store) {
  const std::string_view s(text.data() + from, text.size() - from);
  if (c->delim != Delim::kNone) return AdvanceInValue(c, s, store);
  if (c->element == Element::kNone && !s.empty()) return TransitionIn(c, s, store);
  return AdvanceToEndTag(c, text, from, search, store);
}

// Whether c lies inside a tag: between or in attribute names, or in an attribute value but not in
// a string, comment or regular expression of the script or style in it. The escaper rewrites
// nothing of the text that a step from such a context consumes.
bool InsideTag(const Context& c) {
  constexpr auto kBit = [](State s) { return uint32_t{1} << static_cast<int>(s); };
  constexpr uint32_t kBetweenValues = kBit(State::kTag) | kBit(State::kAttrName) |
                                      kBit(State::kAfterName) | kBit(State::kBeforeValue);
  constexpr uint32_t kValues = kBit(State::kAttr) | kBit(State::kUrl) | kBit(State::kSrcset) |
                               kBit(State::kJs) | kBit(State::kCss);
  const uint32_t bit = kBit(c.state);
  return (bit & kBetweenValues) != 0 || ((bit & kValues) != 0 && c.delim != Delim::kNone);
}

}  // namespace

size_t Advance(Context* c, std::string_view text, size_t from, EndTagSearch* search,
               ContextStore* store) {
  const bool from_text = c->state == State::kText;
  if (!from_text && !InsideTag(*c)) {
    const size_t n = AdvanceOnce(c, text, from, search, store);
    return c->state == State::kError ? 0 : n;
  }
  // From element text or inside a tag the step goes on through the tags that follow and the
  // element text between them, up to a "<" of that text that opens nothing: one step, at whose
  // end alone the escaper rewrites the text, instead of one per transition.
  size_t i = from;
  while (i < text.size()) {
    if (c->state == State::kText) {
      // What TText does, on the whole text rather than on its rest from i. Tags often follow one
      // another with no text between them.
      const size_t lt = text[i] == '<' ? i : FindFirstOf<'<'>(text, i);
      if (lt == std::string_view::npos) return text.size() - from;
      const size_t end = OpenMarkupAt(c, text, lt);
      if (end == 0) {
        // The "<" opens nothing: a step from element text ends right after it, where the escaper
        // rewrites it, and a step from inside a tag leaves it and the text before it to the next.
        return (from_text ? lt + 1 : i) - from;
      }
      i = end;
      // Most tags have no attributes: the ">" right after the name is taken here rather than by
      // a transition of TTag.
      if (c->state == State::kTag && i < text.size() && text[i] == '>') {
        const Element element = c->element;
        Reset(c, ContentStateOf(element), element);
        ++i;
      }
    } else if (InsideTag(*c)) {
      const State before = c->state;
      const size_t m = AdvanceOnce(c, text, i, search, store);
      if (c->state == State::kError) return i - from;
      // Every transition from inside a tag consumes text or changes the state; one that did
      // neither would be left to the next call, where the escaper reports it.
      if (m == 0 && c->state == before) break;
      i += m;
    } else {
      break;
    }
  }
  return i - from;
}

namespace {

// AttrContentOf finds the names it knows in a table of slots by a hash of the name: its length
// and first and last bytes, which tell most names apart, so that a lookup compares the name with
// one entry in the common case rather than with the several a binary search visits.
constexpr size_t kAttrSlots = 512;

// The multipliers spread the known names so that a lookup of one probes 1.1 slots on average
// and at most 3.
constexpr size_t AttrSlotOf(std::string_view name) {
  return (name.size() * 87 + static_cast<unsigned char>(name.front()) * 5 +
          static_cast<unsigned char>(name.back()) * 7) %
         kAttrSlots;
}

const AttrContent* KnownAttrContent(std::string_view name) {
  // By name.
  static constexpr std::pair<std::string_view, AttrContent> kTypes[] = {
      {"accept", AttrContent::kPlain},       {"accept-charset", AttrContent::kUnsafe},
      {"action", AttrContent::kUrl},         {"alt", AttrContent::kPlain},
      {"archive", AttrContent::kUrl},        {"async", AttrContent::kUnsafe},
      {"autocomplete", AttrContent::kPlain}, {"autofocus", AttrContent::kPlain},
      {"autoplay", AttrContent::kPlain},     {"background", AttrContent::kUrl},
      {"border", AttrContent::kPlain},       {"challenge", AttrContent::kUnsafe},
      {"charset", AttrContent::kUnsafe},     {"checked", AttrContent::kPlain},
      {"cite", AttrContent::kUrl},           {"class", AttrContent::kPlain},
      {"classid", AttrContent::kUrl},        {"codebase", AttrContent::kUrl},
      {"cols", AttrContent::kPlain},         {"colspan", AttrContent::kPlain},
      {"content", AttrContent::kUnsafe},     {"contenteditable", AttrContent::kPlain},
      {"contextmenu", AttrContent::kPlain},  {"controls", AttrContent::kPlain},
      {"coords", AttrContent::kPlain},       {"crossorigin", AttrContent::kUnsafe},
      {"data", AttrContent::kUrl},           {"datetime", AttrContent::kPlain},
      {"default", AttrContent::kPlain},      {"defer", AttrContent::kUnsafe},
      {"dir", AttrContent::kPlain},          {"dirname", AttrContent::kPlain},
      {"disabled", AttrContent::kPlain},     {"draggable", AttrContent::kPlain},
      {"dropzone", AttrContent::kPlain},     {"enctype", AttrContent::kUnsafe},
      {"for", AttrContent::kPlain},          {"form", AttrContent::kUnsafe},
      {"formaction", AttrContent::kUrl},     {"formenctype", AttrContent::kUnsafe},
      {"formmethod", AttrContent::kUnsafe},  {"formnovalidate", AttrContent::kUnsafe},
      {"formtarget", AttrContent::kPlain},   {"headers", AttrContent::kPlain},
      {"height", AttrContent::kPlain},       {"hidden", AttrContent::kPlain},
      {"high", AttrContent::kPlain},         {"href", AttrContent::kUrl},
      {"hreflang", AttrContent::kPlain},     {"http-equiv", AttrContent::kUnsafe},
      {"icon", AttrContent::kUrl},           {"id", AttrContent::kPlain},
      {"ismap", AttrContent::kPlain},        {"keytype", AttrContent::kUnsafe},
      {"kind", AttrContent::kPlain},         {"label", AttrContent::kPlain},
      {"lang", AttrContent::kPlain},         {"language", AttrContent::kUnsafe},
      {"list", AttrContent::kPlain},         {"longdesc", AttrContent::kUrl},
      {"loop", AttrContent::kPlain},         {"low", AttrContent::kPlain},
      {"manifest", AttrContent::kUrl},       {"max", AttrContent::kPlain},
      {"maxlength", AttrContent::kPlain},    {"media", AttrContent::kPlain},
      {"mediagroup", AttrContent::kPlain},   {"method", AttrContent::kUnsafe},
      {"min", AttrContent::kPlain},          {"multiple", AttrContent::kPlain},
      {"name", AttrContent::kPlain},         {"novalidate", AttrContent::kUnsafe},
      {"open", AttrContent::kPlain},         {"optimum", AttrContent::kPlain},
      {"pattern", AttrContent::kUnsafe},     {"placeholder", AttrContent::kPlain},
      {"poster", AttrContent::kUrl},         {"preload", AttrContent::kPlain},
      {"profile", AttrContent::kUrl},        {"pubdate", AttrContent::kPlain},
      {"radiogroup", AttrContent::kPlain},   {"readonly", AttrContent::kPlain},
      {"rel", AttrContent::kUnsafe},         {"required", AttrContent::kPlain},
      {"reversed", AttrContent::kPlain},     {"rows", AttrContent::kPlain},
      {"rowspan", AttrContent::kPlain},      {"sandbox", AttrContent::kUnsafe},
      {"scope", AttrContent::kPlain},        {"scoped", AttrContent::kPlain},
      {"seamless", AttrContent::kPlain},     {"selected", AttrContent::kPlain},
      {"shape", AttrContent::kPlain},        {"size", AttrContent::kPlain},
      {"sizes", AttrContent::kPlain},        {"span", AttrContent::kPlain},
      {"spellcheck", AttrContent::kPlain},   {"src", AttrContent::kUrl},
      {"srcdoc", AttrContent::kHtml},        {"srclang", AttrContent::kPlain},
      {"srcset", AttrContent::kSrcset},      {"start", AttrContent::kPlain},
      {"step", AttrContent::kPlain},         {"style", AttrContent::kCss},
      {"tabindex", AttrContent::kPlain},     {"target", AttrContent::kPlain},
      {"title", AttrContent::kPlain},        {"type", AttrContent::kUnsafe},
      {"usemap", AttrContent::kUrl},         {"value", AttrContent::kUnsafe},
      {"width", AttrContent::kPlain},        {"wrap", AttrContent::kPlain},
      {"xmlns", AttrContent::kUrl},
  };
  // Indexes into kTypes by AttrSlotOf of the name, -1 for none; a name whose slot is taken goes
  // to the next one.
  static constexpr std::array<int16_t, kAttrSlots> kSlots = [] {
    std::array<int16_t, kAttrSlots> slots{};
    slots.fill(-1);
    for (size_t k = 0; k < std::size(kTypes); ++k) {
      size_t slot = AttrSlotOf(kTypes[k].first);
      while (slots[slot] >= 0) slot = (slot + 1) % kAttrSlots;
      slots[slot] = static_cast<int16_t>(k);
    }
    return slots;
  }();
  // No known name starts with "data-" or holds a ":", which AttrContentOf takes off, so that a
  // known name is judged by itself, without the search for them; nor an upper-case letter, so
  // that a name found as it is needs no lowering.
  static_assert(std::none_of(std::begin(kTypes), std::end(kTypes), [](const auto& type) {
    return type.first.starts_with("data-") || type.first.find(':') != std::string_view::npos ||
           std::any_of(type.first.begin(), type.first.end(),
                       [](char x) { return x >= 'A' && x <= 'Z'; });
  }));
  if (name.empty()) return nullptr;
  for (size_t slot = AttrSlotOf(name); kSlots[slot] >= 0; slot = (slot + 1) % kAttrSlots) {
    const auto& [known, content] = kTypes[kSlots[slot]];
    if (known.size() != name.size()) continue;
    // The names are a few bytes long: comparing them here costs less than a call of memcmp.
    size_t at = 0;
    while (at < name.size() && known[at] == name[at]) ++at;
    if (at == name.size()) return &content;
  }
  return nullptr;
}

// Whether a name has "src", "uri" or "url" in it.
bool NamesUrl(std::string_view name) {
  for (size_t i = 0; i + 3 <= name.size(); ++i) {
    std::string_view word = name.substr(i, 3);
    if (word == "src" || word == "uri" || word == "url") return true;
  }
  return false;
}

}  // namespace

AttrContent AttrContentOf(std::string_view lower_name) {
  if (const AttrContent* content = KnownAttrContent(lower_name)) return *content;
  std::string_view name = lower_name;
  if (name.starts_with("data-")) {
    // Custom data attributes are judged by the rest of their name.
    name.remove_prefix(5);
  } else if (auto colon = std::find(name.begin(), name.end(), ':'); colon != name.end()) {
    if (std::string_view(name.begin(), colon) == "xmlns") return AttrContent::kUrl;
    // svg:href and xlink:href are judged as href.
    name.remove_prefix(static_cast<size_t>(colon - name.begin()) + 1);
  }
  if (const AttrContent* content = KnownAttrContent(name)) return *content;
  // Event handlers, including ones not known here.
  if (name.starts_with("on")) return AttrContent::kJs;
  // Custom attributes that carry a URL usually say so in their name.
  if (NamesUrl(name)) return AttrContent::kUrl;
  return AttrContent::kPlain;
}

bool IsJsMimeType(std::string_view value) {
  if (size_t semi = value.find(';'); semi != std::string_view::npos) value = value.substr(0, semi);
  while (!value.empty() && IsHtmlSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsHtmlSpace(value.back())) value.remove_suffix(1);
  std::string type = ToLower(value);
  static constexpr std::string_view kTypes[] = {
      "",
      "application/ecmascript",
      "application/javascript",
      "application/json",
      "application/ld+json",
      "application/x-ecmascript",
      "application/x-javascript",
      "module",
      "text/ecmascript",
      "text/javascript",
      "text/javascript1.0",
      "text/javascript1.1",
      "text/javascript1.2",
      "text/javascript1.3",
      "text/javascript1.4",
      "text/javascript1.5",
      "text/jscript",
      "text/livescript",
      "text/x-ecmascript",
      "text/x-javascript",
  };
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

std::string UnescapeHtml(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, uint32_t> kNamed[] = {
      {"amp", '&'},    {"lt", '<'},     {"gt", '>'},       {"quot", '"'},   {"apos", '\''},
      {"nbsp", 0xA0},  {"tab", '\t'},   {"newline", '\n'}, {"sol", '/'},    {"colon", ':'},
      {"lpar", '('},   {"rpar", ')'},   {"semi", ';'},     {"num", '#'},    {"quest", '?'},
      {"equals", '='}, {"grave", '`'},  {"bsol", '\\'},    {"period", '.'}, {"comma", ','},
      {"excl", '!'},   {"percnt", '%'}, {"plus", '+'},     {"lsqb", '['},   {"rsqb", ']'},
      {"lcub", '{'},   {"rcub", '}'},   {"ast", '*'},      {"dollar", '$'}, {"commat", '@'},
  };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      const size_t next = std::min(s.find('&', i), s.size());
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      size_t start = j;
      uint32_t code = 0;
      while (j < s.size() && j - start < 8) {
        char d = s[j];
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        ++j;
      }
      if (j == start) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      AppendRune(&out, code);
      i = j;
      continue;
    }
    bool matched = false;
    for (const auto& [name, code] : kNamed) {
      if (s.substr(j, name.size()) == name) {
        size_t end = j + name.size();
        bool semi = end < s.size() && s[end] == ';';
        // Only the oldest names are recognised without their semicolon.
        if (!semi && name != "amp" && name != "lt" && name != "gt" && name != "quot") continue;
        AppendRune(&out, code);
        i = end + (semi ? 1 : 0);
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

std::string DecodeCss(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i++];
      continue;
    }
    ++i;
    auto is_hex = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (is_hex(s[i])) {
      uint32_t code = 0;
      size_t start = i;
      while (i < s.size() && i - start < 6 && is_hex(s[i])) {
        char d = s[i];
        code = code * 16 + static_cast<uint32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
        ++i;
      }
      // One white-space character (or CR LF) after the digits belongs to the escape.
      if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') {
        i += 2;
      } else if (i < s.size() && (IsHtmlSpace(s[i]))) {
        ++i;
      }
      if (code > 0x10FFFF) code = 0xFFFD;
      AppendRune(&out, code);
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace templating
