#include "templating/context.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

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
  std::string name = ToLower(s.substr(i, j - i));
  Element e = Element::kNone;
  if (name == "script") e = Element::kScript;
  if (name == "style") e = Element::kStyle;
  if (name == "textarea") e = Element::kTextarea;
  if (name == "title") e = Element::kTitle;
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

std::pair<Context, size_t> TText(const Context& c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i, 4) == "<!--") {
      Context out;
      out.state = State::kHtmlComment;
      return {out, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, element] = EatTagName(s, i);
    if (j != i) {
      Context out;
      out.state = State::kTag;
      out.element = end ? Element::kNone : element;
      return {out, j};
    }
    k = j;
  }
}

std::pair<Context, size_t> TTag(const Context& c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    Context out;
    out.state = ContentStateOf(c.element);
    out.element = c.element;
    return {out, i + 1};
  }
  auto [j, err] = EatAttrName(s, i);
  if (!err.empty()) return {Context::Error(err), s.size()};
  if (i == j) {
    return {Context::Error("expected space, attribute name, or end of tag, but got " +
                           Excerpt(s.substr(i))),
            s.size()};
  }
  std::string name = ToLower(s.substr(i, j - i));
  AttrKind attr = AttrKind::kNone;
  if (c.element == Element::kScript && name == "type") {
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
  Context out;
  out.state = j == s.size() ? State::kAttrName : State::kAfterName;
  out.element = c.element;
  out.attr = attr;
  return {out, j};
}

std::pair<Context, size_t> TAttrName(const Context& c, std::string_view s) {
  auto [i, err] = EatAttrName(s, 0);
  if (!err.empty()) return {Context::Error(err), s.size()};
  Context out = c;
  if (i != s.size()) out.state = State::kAfterName;
  return {out, i};
}

std::pair<Context, size_t> TAfterName(const Context& c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  Context out = c;
  if (i == s.size()) return {out, s.size()};
  if (s[i] != '=') {
    // The tag ends or another attribute begins: this one had no value.
    out.state = State::kTag;
    return {out, i};
  }
  out.state = State::kBeforeValue;
  return {out, i + 1};
}

std::pair<Context, size_t> TBeforeValue(const Context& c, std::string_view s) {
  size_t i = EatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Context out = c;
  out.delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '\'') {
    out.delim = Delim::kSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    out.delim = Delim::kDoubleQuote;
    ++i;
  }
  out.state = ValueStateOf(c.attr);
  return {out, i};
}

std::pair<Context, size_t> THtmlComment(const Context& c, std::string_view s) {
  size_t i = s.find("-->");
  if (i == std::string_view::npos) return {c, s.size()};
  return {Context(), i + 3};
}

std::pair<Context, size_t> TSpecialTagEnd(const Context& c, std::string_view s) {
  if (c.element != Element::kNone) {
    // An end tag inside a script literal does not end the element here: the text rewriting
    // writes its "<" as \x3C, so neither does it in the page.
    if (c.element == Element::kScript && IsInScriptLiteral(c.state)) return {c, s.size()};
    size_t i = IndexTagEnd(s, ElementName(c.element));
    if (i != std::string_view::npos) return {Context(), i};
  }
  return {c, s.size()};
}

std::pair<Context, size_t> TUrl(const Context& c, std::string_view s) {
  Context out = c;
  if (s.find_first_of("#?") != std::string_view::npos) {
    out.url_part = UrlPart::kQueryOrFrag;
  } else if (EatWhiteSpace(s, 0) != s.size() && c.url_part == UrlPart::kNone) {
    out.url_part = UrlPart::kPreQuery;
  }
  return {out, s.size()};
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

std::pair<Context, size_t> TJs(const Context& c, std::string_view s) {
  Context out = c;
  size_t k = 0;
  size_t i;
  while (true) {
    i = s.find_first_of("\"`'/{}<-#", k);
    if (i == std::string_view::npos) {
      out.js_ctx = NextJsCtx(s, c.js_ctx);
      return {out, s.size()};
    }
    char x = s[i];
    // Characters that only matter in some combinations are left to NextJsCtx otherwise.
    bool plain = (x == '<' && s.substr(i, 4) != "<!--") || (x == '-' && s.substr(i, 3) != "-->") ||
                 (x == '#' && s.substr(i, 2) != "#!") ||
                 ((x == '{' || x == '}') && c.js_brace_depth.empty());
    if (!plain) break;
    k = i + 1;
  }
  out.js_ctx = NextJsCtx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      out.state = State::kJsDqString;
      out.js_ctx = JsCtx::kRegexp;
      break;
    case '\'':
      out.state = State::kJsSqString;
      out.js_ctx = JsCtx::kRegexp;
      break;
    case '`':
      out.state = State::kJsTemplate;
      out.js_ctx = JsCtx::kRegexp;
      break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        out.state = State::kJsLineComment;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        out.state = State::kJsBlockComment;
        ++i;
      } else if (out.js_ctx == JsCtx::kRegexp) {
        out.state = State::kJsRegexp;
      } else if (out.js_ctx == JsCtx::kDivOp) {
        out.js_ctx = JsCtx::kRegexp;
      } else {
        return {Context::Error("'/' could start a division or regexp: " + Excerpt(s.substr(i))),
                s.size()};
      }
      break;
    case '<':
      out.state = State::kJsHtmlOpenComment;
      i += 3;
      break;
    case '-':
      out.state = State::kJsHtmlCloseComment;
      i += 2;
      break;
    case '#':
      out.state = State::kJsLineComment;
      ++i;
      break;
    case '{':
      ++out.js_brace_depth.back();
      out.js_ctx = JsCtx::kRegexp;
      break;
    case '}':
      out.js_ctx = JsCtx::kRegexp;
      if (--out.js_brace_depth.back() < 0) {
        // The "}" that closes a ${ } substitution: back in the template literal.
        out.js_brace_depth.pop_back();
        out.state = State::kJsTemplate;
      }
      break;
    default:
      break;
  }
  return {out, i + 1};
}

std::pair<Context, size_t> TJsTemplate(const Context& c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find_first_of("`\\$", k);
    if (i == std::string_view::npos) return {c, s.size()};
    Context out = c;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          return {
              Context::Error("unfinished escape sequence in JS template literal: " + Excerpt(s)),
              s.size()};
        }
        break;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          if (c.js_brace_depth.size() >= kMaxTemplateLiteralNesting) {
            return {Context::Error("template literal substitutions nest too deep"), s.size()};
          }
          out.js_brace_depth.push_back(0);
          out.state = State::kJs;
          out.js_ctx = JsCtx::kRegexp;
          return {out, i + 2};
        }
        break;
      case '`':
        out.state = State::kJs;
        out.js_ctx = JsCtx::kDivOp;
        return {out, i + 1};
    }
    k = i + 1;
  }
}

std::pair<Context, size_t> TJsDelimited(const Context& c, std::string_view s) {
  std::string_view specials = "\\\"";
  if (c.state == State::kJsSqString) specials = "\\'";
  if (c.state == State::kJsRegexp) specials = "\\/[]";
  size_t k = 0;
  bool in_charset = false;
  while (true) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          return {Context::Error("unfinished escape sequence in JS string: " + Excerpt(s)),
                  s.size()};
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
          Context out = c;
          out.state = State::kJs;
          out.js_ctx = JsCtx::kDivOp;
          return {out, i + 1};
        }
        break;
    }
    k = i + 1;
  }
  if (in_charset) {
    return {Context::Error("unfinished JS regexp charset: " + Excerpt(s)), s.size()};
  }
  return {c, s.size()};
}

std::pair<Context, size_t> TBlockComment(const Context& c, std::string_view s) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return {c, s.size()};
  Context out = c;
  out.state = c.state == State::kJsBlockComment ? State::kJs : State::kCss;
  return {out, i + 2};
}

std::pair<Context, size_t> TLineComment(const Context& c, std::string_view s) {
  size_t i;
  Context out = c;
  if (c.state == State::kCssLineComment) {
    i = s.find_first_of("\n\f\r");
    out.state = State::kCss;
  } else {
    i = FindJsLineEnd(s, 0);
    out.state = State::kJs;
  }
  if (i == std::string_view::npos) return {c, s.size()};
  // The line end is not part of the comment.
  return {out, i};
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

std::pair<Context, size_t> TCss(const Context& c, std::string_view s) {
  size_t k = 0;
  Context out = c;
  while (true) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) return {c, s.size()};
    switch (s[i]) {
      case '(': {
        std::string_view p = s.substr(0, i);
        while (!p.empty() && IsHtmlSpace(p.back())) p.remove_suffix(1);
        if (EndsWithCssKeyword(p, "url")) {
          size_t j = EatWhiteSpace(s, i + 1);
          if (j < s.size() && s[j] == '"') {
            out.state = State::kCssDqUrl;
            ++j;
          } else if (j < s.size() && s[j] == '\'') {
            out.state = State::kCssSqUrl;
            ++j;
          } else {
            out.state = State::kCssUrl;
          }
          out.url_part = UrlPart::kNone;
          return {out, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            out.state = State::kCssLineComment;
            return {out, i + 2};
          }
          if (s[i + 1] == '*') {
            out.state = State::kCssBlockComment;
            return {out, i + 2};
          }
        }
        break;
      case '"':
        out.state = State::kCssDqString;
        out.url_part = UrlPart::kNone;
        return {out, i + 1};
      case '\'':
        out.state = State::kCssSqString;
        out.url_part = UrlPart::kNone;
        return {out, i + 1};
    }
    k = i + 1;
  }
}

std::pair<Context, size_t> TCssString(const Context& c, std::string_view s) {
  std::string_view end_and_escape;
  switch (c.state) {
    case State::kCssDqString:
    case State::kCssDqUrl:
      end_and_escape = "\\\"";
      break;
    case State::kCssSqString:
    case State::kCssSqUrl:
      end_and_escape = "\\'";
      break;
    default:
      // Unquoted URLs end at white space or ")".
      end_and_escape = "\\\t\n\f\r )";
      break;
  }
  Context cur = c;
  size_t k = 0;
  while (true) {
    size_t i = s.find_first_of(end_and_escape, k);
    if (i == std::string_view::npos) {
      auto [next, n] = TUrl(cur, DecodeCss(s.substr(k)));
      (void)n;
      return {next, s.size()};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        return {Context::Error("unfinished escape sequence in CSS string: " + Excerpt(s)),
                s.size()};
      }
    } else {
      Context out = cur;
      out.state = State::kCss;
      out.url_part = UrlPart::kNone;
      return {out, i + 1};
    }
    cur = TUrl(cur, DecodeCss(s.substr(0, i + 1))).first;
    k = i + 1;
  }
}

std::pair<Context, size_t> TransitionIn(const Context& c, std::string_view s) {
  switch (c.state) {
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
      return TSpecialTagEnd(c, s);
    case State::kAttr:
    case State::kSrcset:
    case State::kError:
    case State::kDead:
      return {c, s.size()};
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
  return {c, s.size()};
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

bool IsCommentState(State s) {
  switch (s) {
    case State::kHtmlComment:
    case State::kJsBlockComment:
    case State::kJsLineComment:
    case State::kJsHtmlOpenComment:
    case State::kJsHtmlCloseComment:
    case State::kCssBlockComment:
    case State::kCssLineComment:
      return true;
    default:
      return false;
  }
}

bool IsInScriptLiteral(State s) {
  return s == State::kJsDqString || s == State::kJsSqString || s == State::kJsTemplate ||
         s == State::kJsRegexp;
}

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

std::pair<Context, size_t> Advance(const Context& c, std::string_view s) {
  if (c.delim == Delim::kNone) {
    auto [c1, i] = TSpecialTagEnd(c, s);
    // At the end tag of a special element: everything before it has been consumed.
    if (i == 0) return {c1, 0};
    return TransitionIn(c, s.substr(0, i));
  }

  // Inside an attribute value: find where it ends.
  std::string_view ends = c.delim == Delim::kDoubleQuote   ? "\""
                          : c.delim == Delim::kSingleQuote ? "'"
                                                           : " \t\n\f\r>";
  size_t i = s.find_first_of(ends);
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // Browsers disagree on where such values end, so they are refused.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      return {Context::Error(Excerpt(s.substr(j, 1)) +
                             " in unquoted attribute value: " + Excerpt(s.substr(0, i))),
              s.size()};
    }
  }
  if (i == s.size()) {
    // The value goes on: follow its decoded text in the value's own language.
    std::string decoded = UnescapeHtml(s);
    std::string_view u = decoded;
    Context cur = c;
    while (!u.empty()) {
      auto [next, n] = TransitionIn(cur, u);
      bool stuck = n == 0 && (next.state == State::kError || next == cur);
      cur = std::move(next);
      if (stuck) break;
      u.remove_prefix(std::min(n, u.size()));
    }
    return {cur, s.size()};
  }
  Element element = c.element;
  // A script element whose type is not a script language holds no script.
  if (c.state == State::kAttr && c.element == Element::kScript && c.attr == AttrKind::kScriptType &&
      !IsJsMimeType(s.substr(0, i))) {
    element = Element::kNone;
  }
  if (c.delim != Delim::kSpaceOrTagEnd) ++i;  // The closing quote.
  Context out;
  out.state = State::kTag;
  out.element = element;
  return {out, i};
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
  static const std::map<std::string_view, AttrContent>* const kTypes =
      new std::map<std::string_view, AttrContent>{
          {"accept", AttrContent::kPlain},       {"accept-charset", AttrContent::kUnsafe},
          {"action", AttrContent::kUrl},         {"alt", AttrContent::kPlain},
          {"archive", AttrContent::kUrl},        {"async", AttrContent::kUnsafe},
          {"autocomplete", AttrContent::kPlain}, {"autofocus", AttrContent::kPlain},
          {"autoplay", AttrContent::kPlain},     {"background", AttrContent::kUrl},
          {"border", AttrContent::kPlain},       {"checked", AttrContent::kPlain},
          {"cite", AttrContent::kUrl},           {"challenge", AttrContent::kUnsafe},
          {"charset", AttrContent::kUnsafe},     {"class", AttrContent::kPlain},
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
          {"poster", AttrContent::kUrl},         {"profile", AttrContent::kUrl},
          {"preload", AttrContent::kPlain},      {"pubdate", AttrContent::kPlain},
          {"radiogroup", AttrContent::kPlain},   {"readonly", AttrContent::kPlain},
          {"rel", AttrContent::kUnsafe},         {"required", AttrContent::kPlain},
          {"reversed", AttrContent::kPlain},     {"rows", AttrContent::kPlain},
          {"rowspan", AttrContent::kPlain},      {"sandbox", AttrContent::kUnsafe},
          {"spellcheck", AttrContent::kPlain},   {"scope", AttrContent::kPlain},
          {"scoped", AttrContent::kPlain},       {"seamless", AttrContent::kPlain},
          {"selected", AttrContent::kPlain},     {"shape", AttrContent::kPlain},
          {"size", AttrContent::kPlain},         {"sizes", AttrContent::kPlain},
          {"span", AttrContent::kPlain},         {"src", AttrContent::kUrl},
          {"srcdoc", AttrContent::kHtml},        {"srclang", AttrContent::kPlain},
          {"srcset", AttrContent::kSrcset},      {"start", AttrContent::kPlain},
          {"step", AttrContent::kPlain},         {"style", AttrContent::kCss},
          {"tabindex", AttrContent::kPlain},     {"target", AttrContent::kPlain},
          {"title", AttrContent::kPlain},        {"type", AttrContent::kUnsafe},
          {"usemap", AttrContent::kUrl},         {"value", AttrContent::kUnsafe},
          {"width", AttrContent::kPlain},        {"wrap", AttrContent::kPlain},
          {"xmlns", AttrContent::kUrl},
      };
  std::string_view name = lower_name;
  if (name.starts_with("data-")) {
    // Custom data attributes are judged by the rest of their name.
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrContent::kUrl;
    // svg:href and xlink:href are judged as href.
    name.remove_prefix(colon + 1);
  }
  if (auto it = kTypes->find(name); it != kTypes->end()) return it->second;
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
