// templating/context.h
//
// The HTML context state machine of the escaper. A Context says where in an HTML document a point
// of the template's text lies: element text, inside a tag, an attribute name or value (and of
// which kind: plain, script, script type, style, URL, srcset; how it is quoted), an HTML comment,
// the text of a textarea or title element, a part of a URL, and the lexical states of script and
// style content (strings, template literals, regular expressions, comments, url(...)). Advance
// consumes a prefix of a text and moves the context past it; the escaper calls it repeatedly
// to walk a text node and picks the escaping of each action from the context it stands in.
//
// Thread safety: stateless functions over value types.

#ifndef TEMPLATING_CONTEXT_H_
#define TEMPLATING_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace templating {

enum class State : uint8_t {
  kText,                // Element text.
  kTag,                 // Inside a tag, between attributes.
  kAttrName,            // Inside an attribute name.
  kAfterName,           // After an attribute name, before any "=".
  kBeforeValue,         // After "=", before the value.
  kHtmlComment,         // Inside <!-- -->.
  kRcdata,              // Text of a textarea or title element.
  kAttr,                // A plain attribute value.
  kUrl,                 // A URL attribute value.
  kSrcset,              // A srcset attribute value.
  kJs,                  // Script, outside strings, comments and regular expressions.
  kJsDqString,          // "..." in script.
  kJsSqString,          // '...' in script.
  kJsTemplate,          // `...` in script, outside ${ }.
  kJsRegexp,            // /.../ in script.
  kJsBlockComment,      // /* */ in script.
  kJsLineComment,       // // or #! in script.
  kJsHtmlOpenComment,   // <!-- as a line comment in script.
  kJsHtmlCloseComment,  // --> as a line comment in script.
  kCss,                 // Style, outside strings, comments and url( ).
  kCssDqString,         // "..." in style.
  kCssSqString,         // '...' in style.
  kCssDqUrl,            // url("...") in style.
  kCssSqUrl,            // url('...') in style.
  kCssUrl,              // url(...) unquoted in style.
  kCssBlockComment,     // /* */ in style.
  kCssLineComment,      // // in style.
  kError,               // Escaping failed; Context::error says why.
  kDead,                // After {{break}} or {{continue}}: no text follows on this path.
};

// How the current attribute value ends.
enum class Delim : uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };

// Which part of a URL the context is in.
enum class UrlPart : uint8_t {
  kNone,         // At the start, before any non-space character.
  kPreQuery,     // Scheme, authority or path.
  kQueryOrFrag,  // After "?" or "#".
  kUnknown,      // Branches disagree: the part cannot be told.
};

// Whether a "/" in script would start a regular expression or be a division.
enum class JsCtx : uint8_t { kRegexp, kDivOp, kUnknown };

// The kind of the attribute whose name or value the context is in.
enum class AttrKind : uint8_t { kNone, kScript, kScriptType, kStyle, kUrl, kSrcset };

// The special element whose content or tag the context is in.
enum class Element : uint8_t { kNone, kScript, kStyle, kTextarea, kTitle };

// The counter of open "{" of a ${ } substitution that encloses the innermost one the script is
// inside, and the one around it in turn. Nodes are kept by a ContextStore and never change, so
// that contexts share them.
struct OuterBraceDepth {
  int depth = 0;
  const OuterBraceDepth* outer = nullptr;
};

// The counters of open "{", one per ${ } substitution of a template literal that the script is
// inside. The innermost counter, which every "{" and "}" changes, is held here; the others change
// only when a substitution opens or closes.
struct JsBraceDepths {
  uint8_t levels = 0;                      // at most 32
  int innermost = 0;                       // 0 when levels is 0
  const OuterBraceDepth* outer = nullptr;  // levels - 1 counters, innermost first

  bool operator==(const JsBraceDepths& other) const {
    if (levels != other.levels || innermost != other.innermost) return false;
    // Lists of the same length, equal from where they are shared.
    for (const OuterBraceDepth *a = outer, *b = other.outer; a != b; a = a->outer, b = b->outer) {
      if (a->depth != b->depth) return false;
    }
    return true;
  }
};

// A value that copies as plain bytes: what does not fit in it is kept by a ContextStore, and a
// context is valid while the store that it came from lives.
struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  AttrKind attr = AttrKind::kNone;
  Element element = Element::kNone;
  bool located = false;
  JsBraceDepths js_brace_depths;
  // For kError: the message, complete with its location once the escaper has placed it.
  const std::string* error = nullptr;

  // Equality of the state only; the error text plays no part.
  bool operator==(const Context& other) const {
    return state == other.state && delim == other.delim && url_part == other.url_part &&
           js_ctx == other.js_ctx && attr == other.attr && element == other.element &&
           js_brace_depths == other.js_brace_depths;
  }
};
static_assert(std::is_trivially_copyable_v<Context>);

// Keeps what the contexts of one walk refer to: error messages and the counters of enclosing ${ }
// substitutions.
//
// Thread safety: thread-compatible.
class ContextStore {
 public:
  // An error context with the message `message`.
  Context Error(std::string message) {
    Context c;
    c.state = State::kError;
    c.error = Keep(std::move(message));
    return c;
  }

  const std::string* Keep(std::string message) {
    return &messages_.emplace_front(std::move(message));
  }

  const OuterBraceDepth* Save(int depth, const OuterBraceDepth* outer) {
    return &brace_depths_.emplace_front(OuterBraceDepth{depth, outer});
  }

 private:
  // Lists, which allocate nothing until used and never move what they hold.
  std::forward_list<std::string> messages_;
  std::forward_list<OuterBraceDepth> brace_depths_;
};

// A readable form of the context for messages and for the names of per-context copies of
// templates: "{script string in double quotes, element script}". Distinct contexts give distinct
// strings.
std::string ContextString(const Context& c);

inline bool IsCommentState(State s) {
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

// Script strings, template literals and regular expressions.
inline bool IsInScriptLiteral(State s) {
  return s == State::kJsDqString || s == State::kJsSqString || s == State::kJsTemplate ||
         s == State::kJsRegexp;
}

// Where the end tag of a special element lies in a text, found once for all the steps through
// the element rather than on every step: from `from` on, the first "</name" of `element` is at
// `at` (npos when there is none).
struct EndTagSearch {
  Element element = Element::kNone;
  size_t from = 0;
  size_t at = std::string_view::npos;
};

// Consumes a prefix of text.substr(from), which follows a point in context `*c`, moves `*c` to
// the context after it and returns the number of bytes consumed. The count may be 0 only when the
// state changes (at the end tag of a special element, say), so repeated calls always make
// progress. `search` carries the end tag found by earlier calls on the same text, which must
// start at `from` or before it; `store` keeps what the contexts made refer to. When the text
// cannot be followed, *c becomes the error and the count is that of the bytes before the
// transition that failed.
//
// A call takes one transition of the state machine, but a call from element text or from inside
// a tag goes on through the tags that follow and the element text between them, up to the first
// "<" of that text that opens nothing. A call from element text ends right after that "<", and
// one from inside a tag where the text that holds it starts, so that the escaper, which rewrites
// such a "<", finds it only as the last byte of a call from element text that ends there.
size_t Advance(Context* c, std::string_view text, size_t from, EndTagSearch* search,
               ContextStore* store);

// The state of a value of an attribute of kind `a`.
inline State ValueStateOf(AttrKind a) {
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

// "In `<foo {{.}}`, the action names an attribute": moves a context that lies between
// attributes, after an attribute name or before a value to the one an action there stands in.
// Inline: the escaper nudges the context of every action.
inline Context Nudge(Context c) {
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

// The kind of an attribute by its lower-cased name, as the escaper classifies names.
enum class AttrContent : uint8_t { kPlain, kHtml, kCss, kJs, kUrl, kSrcset, kUnsafe };
AttrContent AttrContentOf(std::string_view lower_name);

// Whether a script element's type attribute value names a script language.
bool IsJsMimeType(std::string_view value);

// Decodes HTML character references (numeric, and the common named ones) in an attribute value.
std::string UnescapeHtml(std::string_view s);
// Decodes CSS escapes (backslash followed by one to six hex digits and optional white space, or
// by any other character).
std::string DecodeCss(std::string_view s);

}  // namespace templating

#endif  // TEMPLATING_CONTEXT_H_
