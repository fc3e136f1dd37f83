// templating/format.h
//
// Text forms of values: the printf family of the template language (verbs %v %d %s %q %x %X %o
// %O %b %c %U %e %E %f %F %g %G %t %T %p %%, flags "+-# 0", widths, precisions, "*" and [n]
// argument indexes, and the "%!verb(...)" forms for misuse), print and println, and the quoting
// helpers the parser and the error messages share with them.
//
// Thread safety: stateless.

#ifndef TEMPLATING_FORMAT_H_
#define TEMPLATING_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "templating/value.h"

namespace templating {

// Decodes the UTF-8 sequence at s[i]: the code point and its length. An invalid or truncated
// sequence decodes as U+FFFD of length 1.
std::pair<uint32_t, int> DecodeRune(std::string_view s, size_t i);
// Appends the UTF-8 encoding of r; surrogates and values past U+10FFFF encode U+FFFD.
void AppendRune(std::string* out, uint32_t r);
// True for code points printed as themselves by %q (letters, marks, numbers, punctuation,
// symbols and the ASCII space), by an approximation for non-Latin-1 code points.
bool IsPrintRune(uint32_t r);

// Appends s in double quotes with escapes for quotes, backslashes, control characters, invalid
// UTF-8 (\xNN) and, when ascii_only, every non-ASCII code point.
void AppendQuoted(std::string* out, std::string_view s, bool ascii_only = false);
std::string Quote(std::string_view s);
// Appends r in single quotes with escapes.
void AppendQuotedRune(std::string* out, uint32_t r, bool ascii_only = false);

// The most bytes DecimalText writes: a sign and the 19 digits of the largest magnitude.
inline constexpr size_t kMaxDecimalSize = 20;
// n in decimal, as %d and %v print it: written at the end of `text`, which the view is of.
std::string_view DecimalText(int64_t n, char (&text)[kMaxDecimalSize]);

// Appends v as %v prints it; absent and nil print as "<nil>".
void AppendValue(std::string* out, const Value& v);

// printf, print and println of the template language. printf takes its operands by address, so
// that a caller may hand it values where they are without copying them together.
void AppendSprintf(std::string* out, std::string_view format, std::span<const Value* const> args);
void AppendSprint(std::string* out, std::span<const Value> args);
void AppendSprintln(std::string* out, std::span<const Value> args);

}  // namespace templating

#endif  // TEMPLATING_FORMAT_H_
