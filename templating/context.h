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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  AttrKind attr = AttrKind::kNone;
  Element element = Element::kNone;
  // One counter of open "{" per ${ } of a template literal that the script is inside.
  std::vector<int> js_brace_depth;
  // For kError: the message, complete with its location once the escaper has placed it. Shared
  // so that contexts, which the escaper keeps on its recursion, stay small.
  std::shared_ptr<const std::string> error;
  bool located = false;

  // Equality of the state only; the error text plays no part.
  bool operator==(const Context& other) const {
    return state == other.state && delim == other.delim && url_part == other.url_part &&
           js_ctx == other.js_ctx && attr == other.attr && element == other.element &&
           js_brace_depth == other.js_brace_depth;
  }

  static Context Error(std::string message) {
    Context c;
    c.state = State::kError;
    c.error = std::make_shared<const std::string>(std::move(message));
    return c;
  }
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
// start at `from` or before it.
size_t Advance(Context* c, std::string_view text, size_t from, EndTagSearch* search);

// "In `<foo {{.}}`, the action names an attribute": moves a context that lies between
// attributes, after an attribute name or before a value to the one an action there stands in.
Context Nudge(Context c);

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
