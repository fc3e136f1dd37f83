#include "templating/context.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "templating/format.h"

namespace templating {
namespace {

// Deeper ${ } nesting inside template literals than this is refused rather than tracked.
constexpr size_t kMaxTemplateLiteralNesting = 32;

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";  // U+2029

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }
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

  // The position of the first byte of s at or after `from` that is in the set, or npos.
  size_t FindIn(std::string_view s, size_t from = 0) const {
    for (size_t i = from; i < s.size(); ++i) {
      if (contains_[static_cast<unsigned char>(s[i])]) return i;
    }
    return std::string_view::npos;
  }

 private:
  std::array<bool, 256> contains_{};
};

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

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

// The first position in s of a JS line terminator, and the length of the terminator.
size_t FindJsLineEnd(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\n' || s[i] == '\r') return i;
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

State ValueStateOf(AttrKind a) {
  switch (a) {
    case AttrKind::kScript:
      return State::kJs;
    case AttrKind::kStyle:
      return State::kCss;
    case AttrKind::kUrl:
      return State::kUrl;
    case AttrKind::kSrcset:
      return State::kSrcset;
    case AttrKind::kNone:
    case AttrKind::kScriptType:
      break;
  }
  return State::kAttr;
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

// Reads a tag name at s[i]: letters and digits, with single ":" or "-" between them. Returns its
// end (i when there is none) and the special element it names.
std::pair<size_t, Element> EatTagName(std::string_view s, size_t i) {
  if (i >= s.size() || !IsAsciiAlpha(s[i])) return {i, Element::kNone};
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
  std::string_view name = s.substr(i, j - i);
  Element e = Element::kNone;
  if (EqualFold(name, "script")) e = Element::kScript;
  if (EqualFold(name, "style")) e = Element::kStyle;
  if (EqualFold(name, "textarea")) e = Element::kTextarea;
  if (EqualFold(name, "title")) e = Element::kTitle;
  return {j, e};
}

// The end of the attribute name starting at s[i], or an error for a character that must not
// appear in one.
std::pair<size_t, std::string> EatAttrName(std::string_view s, size_t i) {
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
        return {j, ""};
      case '\'':
      case '"':
      case '<':
        return {j, Excerpt(s.substr(j, 1)) + " in attribute name: " + Excerpt(s.substr(i))};
      default:
        break;
    }
  }
  return {s.size(), ""};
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

// Moves *c to state s inside element e and gives every other field its default value, in place
// (without the temporary that assigning a new Context would make).
void Reset(Context* c, State s, Element e = Element::kNone) {
  c->state = s;
  c->delim = Delim::kNone;
  c->url_part = UrlPart::kNone;
  c->js_ctx = JsCtx::kRegexp;
  c->attr = AttrKind::kNone;
  c->element = e;
  c->js_brace_depth.clear();
  c->error.reset();
  c->located = false;
}

// Each transition below consumes a prefix of `s`, which follows a point in context *c, moves *c to
// the context after it and returns the number of bytes consumed.

size_t TText(Context* c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return s.size();
    if (s.substr(i, 4) == "<!--") {
      Reset(c, State::kHtmlComment);
      return i + 4;
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return s.size();
      end = true;
      ++i;
    }
    auto [j, element] = EatTagName(s, i);
    if (j != i) {
      Reset(c, State::kTag, end ? Element::kNone : element);
      return j;
    }
    k = j;
  }
}

size_t TBeforeValue(Context* c, std::string_view s) {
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

size_t TTag(Context* c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return s.size();
  const Element element = c->element;
  if (s[i] == '>') {
    Reset(c, ContentStateOf(element), element);
    return i + 1;
  }
  auto [j, err] = EatAttrName(s, i);
  if (!err.empty()) {
    *c = Context::Error(err);
    return s.size();
  }
  if (i == j) {
    *c = Context::Error("expected space, attribute name, or end of tag, but got " +
                        Excerpt(s.substr(i)));
    return s.size();
  }
  std::string_view name = s.substr(i, j - i);
  // AttrContentOf takes lower-case names; most names already are.
  std::string lowered;
  if (std::any_of(name.begin(), name.end(), [](char x) { return x >= 'A' && x <= 'Z'; })) {
    lowered = ToLower(name);
    name = lowered;
  }
  AttrKind attr = AttrKind::kNone;
  if (element == Element::kScript && name == "type") {
    attr = AttrKind::kScriptType;
  } else {
    switch (AttrContentOf(name)) {
      case AttrContent::kUrl:
        attr = AttrKind::kUrl;
        break;
      case AttrContent::kCss:
        attr = AttrKind::kStyle;
        break;
      case AttrContent::kJs:
        attr = AttrKind::kScript;
        break;
      case AttrContent::kSrcset:
        attr = AttrKind::kSrcset;
        break;
      default:
        break;
    }
  }
  Reset(c, j == s.size() ? State::kAttrName : State::kAfterName, element);
  c->attr = attr;
  if (j + 1 < s.size() && s[j] == '=' && !IsHtmlSpace(s[j + 1])) {
    // An "=" right after the name, and the value's opening quote, cross no line: this step takes
    // them rather than leaving them to one of TAfterName and one of TBeforeValue.
    c->state = State::kBeforeValue;
    return j + 1 + TBeforeValue(c, s.substr(j + 1));
  }
  return j;
}

size_t TAttrName(Context* c, std::string_view s) {
  auto [i, err] = EatAttrName(s, 0);
  if (!err.empty()) {
    *c = Context::Error(err);
    return s.size();
  }
  if (i != s.size()) c->state = State::kAfterName;
  return i;
}

size_t TAfterName(Context* c, std::string_view s) {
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

size_t THtmlComment(Context* c, std::string_view s) {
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

size_t TUrl(Context* c, std::string_view s) {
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

constexpr ByteSet kJsSpecials("\"`'/{}<-#");

size_t TJs(Context* c, std::string_view s) {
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
                 ((x == '{' || x == '}') && c->js_brace_depth.empty());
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
        *c = Context::Error("'/' could start a division or regexp: " + Excerpt(s.substr(i)));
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
      ++c->js_brace_depth.back();
      c->js_ctx = JsCtx::kRegexp;
      break;
    case '}':
      c->js_ctx = JsCtx::kRegexp;
      if (--c->js_brace_depth.back() < 0) {
        // The "}" that closes a ${ } substitution: back in the template literal.
        c->js_brace_depth.pop_back();
        c->state = State::kJsTemplate;
      }
      break;
    default:
      break;
  }
  return i + 1;
}

constexpr ByteSet kJsTemplateSpecials("`\\$");

size_t TJsTemplate(Context* c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = kJsTemplateSpecials.FindIn(s, k);
    if (i == std::string_view::npos) return s.size();
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          *c = Context::Error("unfinished escape sequence in JS template literal: " + Excerpt(s));
          return s.size();
        }
        break;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          if (c->js_brace_depth.size() >= kMaxTemplateLiteralNesting) {
            *c = Context::Error("template literal substitutions nest too deep");
            return s.size();
          }
          c->js_brace_depth.push_back(0);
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

size_t TJsDelimited(Context* c, std::string_view s) {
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
          *c = Context::Error("unfinished escape sequence in JS string: " + Excerpt(s));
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
    *c = Context::Error("unfinished JS regexp charset: " + Excerpt(s));
  }
  return s.size();
}

size_t TBlockComment(Context* c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return s.size();
  c->state = c->state == State::kJsBlockComment ? State::kJs : State::kCss;
  return i + 2;
}

constexpr ByteSet kCssLineEnds("\n\f\r");

size_t TLineComment(Context* c, std::string_view s) {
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

constexpr ByteSet kCssSpecials("(\"'/");

size_t TCss(Context* c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = kCssSpecials.FindIn(s, k);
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

size_t TCssString(Context* c, std::string_view s) {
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
      TUrl(c, DecodeCss(s.substr(k)));
      return s.size();
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        *c = Context::Error("unfinished escape sequence in CSS string: " + Excerpt(s));
        return s.size();
      }
    } else {
      c->state = State::kCss;
      c->url_part = UrlPart::kNone;
      return i + 1;
    }
    TUrl(c, DecodeCss(s.substr(0, i + 1)));
    k = i + 1;
  }
}

size_t TransitionIn(Context* c, std::string_view s) {
  switch (c->state) {
    case State::kText:
      return TText(c, s);
    case State::kTag:
      return TTag(c, s);
    case State::kAttrName:
      return TAttrName(c, s);
    case State::kAfterName:
      return TAfterName(c, s);
    case State::kBeforeValue:
      return TBeforeValue(c, s);
    case State::kHtmlComment:
      return THtmlComment(c, s);
    case State::kRcdata:
      // Advance passes the text up to the element's end tag, and leaves the element there.
      return s.size();
    case State::kAttr:
    case State::kSrcset:
    case State::kError:
    case State::kDead:
      return s.size();
    case State::kUrl:
      return TUrl(c, s);
    case State::kJs:
      return TJs(c, s);
    case State::kJsDqString:
    case State::kJsSqString:
    case State::kJsRegexp:
      return TJsDelimited(c, s);
    case State::kJsTemplate:
      return TJsTemplate(c, s);
    case State::kJsBlockComment:
    case State::kCssBlockComment:
      return TBlockComment(c, s);
    case State::kJsLineComment:
    case State::kJsHtmlOpenComment:
    case State::kJsHtmlCloseComment:
    case State::kCssLineComment:
      return TLineComment(c, s);
    case State::kCss:
      return TCss(c, s);
    case State::kCssDqString:
    case State::kCssSqString:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
    case State::kCssUrl:
      return TCssString(c, s);
  }
  return s.size();
}

// Where an unquoted attribute value ends, and what it must not hold.
constexpr ByteSet kUnquotedValueEnds(" \t\n\f\r>");
constexpr ByteSet kUnquotedValueRefused("\"'<=`");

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
  if (!c.js_brace_depth.empty()) {
    out += ", braces";
    for (int d : c.js_brace_depth) out += " " + std::to_string(d);
  }
  out += "}";
  return out;
}

size_t Advance(Context* c, std::string_view text, size_t from, EndTagSearch* search) {
  const std::string_view s = text.substr(from);
  if (c->delim == Delim::kNone) {
    size_t i = SpecialTagEnd(*c, text, from, search);
    // At the end tag of a special element: everything before it has been consumed.
    if (i == 0) {
      Reset(c, State::kText);
      return 0;
    }
    return TransitionIn(c, s.substr(0, i));
  }

  // Inside an attribute value: find where it ends.
  size_t i = c->delim == Delim::kDoubleQuote   ? s.find('"')
             : c->delim == Delim::kSingleQuote ? s.find('\'')
                                               : kUnquotedValueEnds.FindIn(s);
  if (i == std::string_view::npos) i = s.size();
  if (c->delim == Delim::kSpaceOrTagEnd) {
    // Browsers disagree on where such values end, so they are refused.
    size_t j = kUnquotedValueRefused.FindIn(s.substr(0, i));
    if (j != std::string_view::npos) {
      *c = Context::Error(Excerpt(s.substr(j, 1)) +
                          " in unquoted attribute value: " + Excerpt(s.substr(0, i)));
      return s.size();
    }
  }
  if (i == s.size()) {
    // The value goes on: follow its decoded text in the value's own language.
    std::string decoded;
    std::string_view u = s;
    if (s.find('&') != std::string_view::npos) {
      decoded = UnescapeHtml(s);
      u = decoded;
    }
    while (!u.empty()) {
      Context before = *c;
      size_t n = TransitionIn(c, u);
      if (n == 0 && (c->state == State::kError || *c == before)) break;
      u.remove_prefix(std::min(n, u.size()));
    }
    return s.size();
  }
  Element element = c->element;
  // A script element whose type is not a script language holds no script.
  if (c->state == State::kAttr && c->element == Element::kScript &&
      c->attr == AttrKind::kScriptType && !IsJsMimeType(s.substr(0, i))) {
    element = Element::kNone;
  }
  if (c->delim != Delim::kSpaceOrTagEnd) ++i;  // The closing quote.
  Reset(c, State::kTag, element);
  if (i < s.size() && s[i] == '>') {
    // The tag ends right after the value: this step takes the ">" rather than leaving it to
    // one of TTag.
    Reset(c, ContentStateOf(element), element);
    ++i;
  }
  return i;
}

Context Nudge(Context c) {
  switch (c.state) {
    case State::kTag:
      c.state = State::kAttrName;
      break;
    case State::kBeforeValue:
      c.state = ValueStateOf(c.attr);
      c.delim = Delim::kSpaceOrTagEnd;
      c.attr = AttrKind::kNone;
      break;
    case State::kAfterName:
      c.state = State::kAttrName;
      c.attr = AttrKind::kNone;
      break;
    default:
      break;
  }
  return c;
}

AttrContent AttrContentOf(std::string_view lower_name) {
  // By name, in byte order for the binary search below.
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
  static_assert(std::is_sorted(std::begin(kTypes), std::end(kTypes)));
  std::string_view name = lower_name;
  if (name.starts_with("data-")) {
    // Custom data attributes are judged by the rest of their name.
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrContent::kUrl;
    // svg:href and xlink:href are judged as href.
    name.remove_prefix(colon + 1);
  }
  auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), name,
                             [](const auto& entry, std::string_view n) { return entry.first < n; });
  if (it != std::end(kTypes) && it->first == name) return it->second;
  // Event handlers, including ones not known here.
  if (name.starts_with("on")) return AttrContent::kJs;
  // Custom attributes that carry a URL usually say so in their name.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos) {
    return AttrContent::kUrl;
  }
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
      out += s[i++];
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
