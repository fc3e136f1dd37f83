// templating/escape_functions.h
//
// The escaping functions that the HTML escaper appends to action pipelines, by context: HTML
// text and attribute values (quoted and unquoted), attribute names, URLs (filter at the start,
// normalising, percent-escaping of query and fragment), srcset lists, script values, strings,
// template literals and regular expressions, style values and strings, and comments. Each takes
// the evaluated arguments (normally the one value the pipeline produced) and returns the text to
// print. The absent value and nil count as no text: they print nothing in HTML, URL, string and
// style contexts, and as null where a script value is expected.
//
// The names start with "_", which template text cannot call: only the escaper puts them into a
// pipeline.
//
// Thread safety: stateless; the table is immutable after first use.

#ifndef TEMPLATING_ESCAPE_FUNCTIONS_H_
#define TEMPLATING_ESCAPE_FUNCTIONS_H_

#include <string>
#include <string_view>

#include "templating/executor.h"

namespace templating {

inline constexpr std::string_view kEscapeHtml = "_escape_html";
inline constexpr std::string_view kEscapeRcdata = "_escape_rcdata";
inline constexpr std::string_view kEscapeAttr = "_escape_attr";
inline constexpr std::string_view kEscapeUnquotedAttr = "_escape_unquoted_attr";
inline constexpr std::string_view kFilterAttrName = "_filter_attr_name";
inline constexpr std::string_view kFilterUrl = "_filter_url";
inline constexpr std::string_view kNormalizeUrl = "_normalize_url";
inline constexpr std::string_view kEscapeUrl = "_escape_url";
inline constexpr std::string_view kEscapeSrcset = "_escape_srcset";
inline constexpr std::string_view kEscapeJsValue = "_escape_js_value";
inline constexpr std::string_view kEscapeJsString = "_escape_js_string";
inline constexpr std::string_view kEscapeJsTemplate = "_escape_js_template";
inline constexpr std::string_view kEscapeJsRegexp = "_escape_js_regexp";
inline constexpr std::string_view kFilterCssValue = "_filter_css_value";
inline constexpr std::string_view kEscapeCss = "_escape_css";
inline constexpr std::string_view kEscapeComment = "_escape_comment";
// Prints its arguments as print does; stands in for the call of a predefined escaper whose
// arguments the escaper moved in front of it ({{html .X}} becomes {{_print_args .X | html}}).
inline constexpr std::string_view kPrintArgs = "_print_args";

// What a filter puts in place of a value it refuses.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// The function table: every name above.
const FunctionTable& EscaperFunctionTable();

// The escaping itself, on text, for direct use and tests.
std::string EscapeHtmlText(std::string_view s);
std::string EscapeUnquotedAttrText(std::string_view s);
std::string FilterAttrNameText(std::string_view s);
// Whether a URL may be printed where a URL starts: no scheme, or http, https or mailto.
bool IsSafeUrl(std::string_view s);
// Percent-escapes s; `normalize` keeps reserved characters and valid %XX escapes.
std::string ProcessUrl(std::string_view s, bool normalize);
std::string EscapeSrcsetText(std::string_view s);
std::string EscapeJsStringText(std::string_view s);
std::string EscapeJsTemplateText(std::string_view s);
std::string EscapeJsRegexpText(std::string_view s);
std::string FilterCssValueText(std::string_view s);
std::string EscapeCssText(std::string_view s);

}  // namespace templating

#endif  // TEMPLATING_ESCAPE_FUNCTIONS_H_
