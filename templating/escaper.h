// templating/escaper.h
//
// The contextual HTML escaper. Before a page template runs, Escape follows its text as HTML from
// element text, through every template it invokes, and knows at each action in which context
// (context.h) the action's output lands: element text, an attribute name or value of some kind,
// a URL and which part of it, script or style and their strings and comments, and so on. It then
// rewrites the set:
//
//   - each action's pipeline gets the escaping functions of its context appended
//     (escape_functions.h), e.g. {{.X}} in element text becomes {{.X | _escape_html}}; the
//     predefined escapers html and urlquery, allowed only as the last command, are merged with
//     them;
//   - the template's own text is rewritten: a "<" that opens nothing becomes "&lt;", HTML
//     comments in element text and script and style comments are removed, and "<script",
//     "</script" and "<!--" inside script literals get their "<" written as \x3C;
//   - a template invoked from a context other than element text is escaped in that context as a
//     renamed copy, which joins the set, and the invocation is renamed to it.
//
// Escaping fails, and the set must not be executed, when the text cannot be followed safely: a
// template that ends outside element text, branches of if, with or range (a range body also on
// its second iteration) that end in different contexts, an action where the part of a URL cannot
// be told, a misplaced predefined escaper, an invocation of a missing template, malformed markup
// such as a quote in an attribute name. Errors read "template: FILE:LINE: message".
//
// The walk recurses along the nesting of control structures and template invocations; that depth
// is capped at kMaxEscapeDepth so that escaping fits in small fiber stacks, and the total work is
// capped too, so that hostile templates fail rather than run away.
//
// Thread safety: Escape mutates the set; different sets may be escaped concurrently.

#ifndef TEMPLATING_ESCAPER_H_
#define TEMPLATING_ESCAPER_H_

#include <string_view>

#include "base/status.h"
#include "templating/ast.h"
#include "templating/executor.h"

namespace templating {

// Nesting the escaper follows: a control structure counts one level, a template invocation two.
// Each level takes at most about 1.3 KiB of stack (in an optimised build).
inline constexpr int kMaxEscapeDepth = 40;

// Escapes the template `name` of `set` for HTML output, following its text as HTML from the
// element-text context through it and, transitively, every template it invokes. On error the
// set is emptied, so that nothing unescaped can be executed.
base::Status Escape(TemplateSet* set, std::string_view name);

// The escaping functions the escaped templates call, to hand to Execute
// (ExecuteOptions::functions).
const FunctionTable& EscaperFunctions();

}  // namespace templating

#endif  // TEMPLATING_ESCAPER_H_
