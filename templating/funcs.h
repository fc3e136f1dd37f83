// templating/funcs.h
//
// The work of the built-in functions on evaluated values: comparison, indexing, slicing, length,
// and the three escapers (HTML text, JavaScript string, URL query). The executor checks arity and
// evaluates the arguments; these return the result or the message of the error.
//
// Thread safety: stateless.

#ifndef TEMPLATING_FUNCS_H_
#define TEMPLATING_FUNCS_H_

#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "templating/value.h"

namespace templating {

// & ' < > " and NUL as entities (NUL as U+FFFD).
void AppendHtmlEscaped(std::string* out, std::string_view s);
// Backslash escapes for \ ' ", \uXXXX for < > & = and control characters.
void AppendJsEscaped(std::string* out, std::string_view s);
// Query-component escaping: letters, digits and -_.~ stay, space becomes '+', the rest %XX.
void AppendQueryEscaped(std::string* out, std::string_view s);

// The text html, js and urlquery escape: a lone string argument as it is, otherwise the
// arguments printed as print does, with absent and nil as "<no value>".
std::string EscaperArgumentText(std::span<const Value> args);

// What a comparison found: its truth, or the message of the error that kept it from being made.
// The comparisons run at almost every condition of a page, so their errors are constant texts and
// a result is two words, returned in registers.
struct Comparison {
  bool truth = false;
  const char* error = nullptr;  // Null when the comparison was made.
};

// eq: whether `first` equals any of `others`.
Comparison Equal(const Value& first, std::span<const Value> others);
Comparison Less(const Value& a, const Value& b);
Comparison LessOrEqual(const Value& a, const Value& b);

// index, slice and len: each sets *out to its result, or returns the error that kept it from being
// made. The result is written where it goes, as no string of it need be moved there; `out` must be
// none of the operands.
base::Status Index(const Value& item, std::span<const Value> indexes, Value* out);
base::Status Slice(const Value& item, std::span<const Value> indexes, Value* out);
base::Status Length(const Value& item, Value* out);

}  // namespace templating

#endif  // TEMPLATING_FUNCS_H_
