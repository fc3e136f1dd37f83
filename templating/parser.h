// templating/parser.h
//
// Parses a template text into trees: the text itself becomes the template named by the caller,
// each {{define "x"}} and {{block "x" ...}} another one. Everything is checked before anything
// runs: unknown functions, undefined variables, {{break}} outside {{range}}, unbalanced control
// structures and all lexical errors fail the parse, including in branches that may never run.
// Errors read "template: NAME:LINE: message".
//
// Nesting (parenthesised pipelines, control structures, blocks) is limited to kMaxNestingDepth
// levels so that the recursive descent stays within a few KiB of stack; the parser runs on
// server fibers with small stacks.
//
// Thread safety: Parse is reentrant; the set it adds to must not be used concurrently.

#ifndef TEMPLATING_PARSER_H_
#define TEMPLATING_PARSER_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "templating/ast.h"

namespace templating {

inline constexpr int kMaxNestingDepth = 16;

// Parses `text` as the template `name` and adds it and the templates it defines to `set`. A
// template that another parse defined before is replaced unless the new definition is empty; the
// same parse defining a name twice with non-empty bodies is an error. On error `set` is unchanged.
base::Status Parse(std::string_view name, std::string_view text, TemplateSet* set);

// Parse, with the set taking over `text` (which the trees point into) instead of copying it.
base::Status ParseAndKeep(std::string_view name, std::string text, TemplateSet* set);

}  // namespace templating

#endif  // TEMPLATING_PARSER_H_
