#include "templating/escape_functions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "templating/context.h"
#include "templating/format.h"
#include "templating/funcs.h"
#include "templating/replacements.h"

namespace templating {
namespace {

// Appends the text of a lone argument of an escaping function: print of one value is that value
// as %v prints it, and the absent value and nil print nothing.
void AppendStringified(std::string* out, const Value& arg) {
  if (!arg.IsNothing()) AppendValue(out, arg);
}

// The text an escaping function works on: a lone string as it is, otherwise the arguments
// printed as print does with the absent value and nil left out (they print nothing).
std::string Stringify(std::span<const Value> args) {
  std::string out;
  if (args.size() == 1) {
    AppendStringified(&out, args[0]);
    return out;
  }
  std::vector<Value> printable;
  for (const Value& v : args) {
    if (!v.IsNothing()) printable.push_back(v);
  }
  AppendSprint(&out, printable);
  return out;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

void AppendHex2(std::string* out, unsigned char c) {
  constexpr char kDigits[] = "0123456789abcdef";
  out->push_back(kDigits[c >> 4]);
  out->push_back(kDigits[c & 15]);
}

// "\u00XX" for each control character, as script and JSON write the ones without a shorter
// escape.
constexpr void ReplaceControlsByCodes(ReplacementTable* table) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) {
    const char code[] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 15]};
    Replace(table, static_cast<char>(c), std::string_view(code, sizeof code));
  }
}

// Text and quoted attribute values: what the html built-in replaces, and "+" as well.
constexpr ReplacementTable kHtmlReplacements = [] {
  ReplacementTable t = kHtmlEntityReplacements;
  Replace(&t, '+', "&#43;");
  return t;
}();

// Unquoted attribute values also end at white space and must not hold "=" or "`".
constexpr ReplacementTable kUnquotedReplacements = [] {
  ReplacementTable t = kHtmlReplacements;
  Replace(&t, '\0', "&#xfffd;");
  Replace(&t, '\t', "&#9;");
  Replace(&t, '\n', "&#10;");
  Replace(&t, '\v', "&#11;");
  Replace(&t, '\f', "&#12;");
  Replace(&t, '\r', "&#13;");
  Replace(&t, ' ', "&#32;");
  Replace(&t, '=', "&#61;");
  Replace(&t, '`', "&#96;");
  return t;
}();

// In style: hex escapes, and a backslash for the backslash itself.
constexpr ReplacementTable kCssReplacements = [] {
  ReplacementTable t;
  Replace(&t, '\0', "\\0");
  Replace(&t, '\t', "\\9");
  Replace(&t, '\n', "\\a");
  Replace(&t, '\f', "\\c");
  Replace(&t, '\r', "\\d");
  Replace(&t, '"', "\\22");
  Replace(&t, '&', "\\26");
  Replace(&t, '\'', "\\27");
  Replace(&t, '(', "\\28");
  Replace(&t, ')', "\\29");
  Replace(&t, '+', "\\2b");
  Replace(&t, '/', "\\2f");
  Replace(&t, ':', "\\3a");
  Replace(&t, ';', "\\3b");
  Replace(&t, '<', "\\3c");
  Replace(&t, '>', "\\3e");
  Replace(&t, '\\', "\\\\");
  Replace(&t, '{', "\\7b");
  Replace(&t, '}', "\\7d");
  return t;
}();

enum class JsQuoting { kString, kTemplate, kRegexp };

// The replacements of ASCII bytes inside a script string, template literal or regular
// expression. Quotes, HTML specials and line terminators become escapes, so that the result is
// also safe in an HTML attribute without further escaping.
constexpr ReplacementTable JsReplacements(JsQuoting quoting) {
  ReplacementTable t;
  ReplaceControlsByCodes(&t);
  Replace(&t, '\t', "\\t");
  Replace(&t, '\n', "\\n");
  Replace(&t, '\f', "\\f");
  Replace(&t, '\r', "\\r");
  Replace(&t, '"', "\\u0022");
  Replace(&t, '`', "\\u0060");
  Replace(&t, '&', "\\u0026");
  Replace(&t, '\'', "\\u0027");
  Replace(&t, '+', "\\u002b");
  Replace(&t, '/', "\\/");
  Replace(&t, '<', "\\u003c");
  Replace(&t, '>', "\\u003e");
  Replace(&t, '\\', "\\\\");
  if (quoting == JsQuoting::kTemplate) {
    Replace(&t, '$', "\\u0024");
    Replace(&t, '{', "\\u007b");
    Replace(&t, '}', "\\u007d");
  }
  if (quoting == JsQuoting::kRegexp) {
    for (char c : std::string_view("$()*-.?[]^{|}")) {
      const char escaped[] = {'\\', c};
      Replace(&t, c, std::string_view(escaped, sizeof escaped));
    }
  }
  return t;
}

constexpr ReplacementTable kJsStringReplacements = JsReplacements(JsQuoting::kString);
constexpr ReplacementTable kJsTemplateReplacements = JsReplacements(JsQuoting::kTemplate);
constexpr ReplacementTable kJsRegexpReplacements = JsReplacements(JsQuoting::kRegexp);

// The escape of U+2028 or U+2029 when s[i] starts one, which script reads as line terminators;
// else empty. A sequence that decodes as neither is kept as it is, invalid or not.
std::string_view JsLineSeparatorEscapeAt(std::string_view s, size_t i) {
  const uint32_t rune = DecodeRune(s, i).first;
  if (rune == 0x2028) return "\\u2028";
  if (rune == 0x2029) return "\\u2029";
  return {};
}

// Escapes s for the inside of a script string, template literal or regular expression, by the
// replacements of its quoting. Of the other bytes only those of U+2028 and U+2029 are escaped.
// Their first byte, 0xE2, cannot continue a UTF-8 sequence, so a scan byte by byte meets it at
// the start of a character just as one character by character would.
std::string EscapeJs(std::string_view s, const ReplacementTable& replacements) {
  std::string out;
  out.reserve(s.size());
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    std::string_view repl = replacements[Byte(s[i])].View();
    size_t width = 1;
    if (s[i] == '\xE2') {
      repl = JsLineSeparatorEscapeAt(s, i);
      if (!repl.empty()) width = 3;
    }
    if (!repl.empty()) {
      out.append(s.substr(written, i - written));
      out.append(repl);
      written = i + width;
    }
    i += width;
  }
  out.append(s.substr(written));
  return out;
}

// The replacements of ASCII bytes in a JSON string: quotes, backslashes and control characters
// as JSON requires, and <, > and & as well.
constexpr ReplacementTable kJsonReplacements = [] {
  ReplacementTable t;
  ReplaceControlsByCodes(&t);
  Replace(&t, '"', "\\\"");
  Replace(&t, '\\', "\\\\");
  Replace(&t, '\n', "\\n");
  Replace(&t, '\r', "\\r");
  Replace(&t, '\t', "\\t");
  Replace(&t, '<', "\\u003c");
  Replace(&t, '>', "\\u003e");
  Replace(&t, '&', "\\u0026");
  return t;
}();

// JSON text of a string, with <, > and & and the line separators escaped as well, and each byte
// of an invalid UTF-8 sequence written as U+FFFD.
void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    std::string_view repl = kJsonReplacements[Byte(s[i])].View();
    size_t width = 1;
    if (Byte(s[i]) >= 0x80) {
      auto [rune, rune_width] = DecodeRune(s, i);
      width = static_cast<size_t>(rune_width);
      if (rune == 0xFFFD && width == 1) repl = "\\ufffd";
      if (rune == 0x2028) repl = "\\u2028";
      if (rune == 0x2029) repl = "\\u2029";
    }
    if (!repl.empty()) {
      out->append(s.substr(written, i - written));
      out->append(repl);
      written = i + width;
    }
    i += width;
  }
  out->append(s.substr(written));
  out->push_back('"');
}

// A number as JSON writes it: plain notation between 1e-6 and 1e21, else exponent notation with
// no leading zeros in the exponent. Infinities and NaN have no JSON form.
bool AppendJsonNumber(std::string* out, double f) {
  if (!std::isfinite(f)) return false;
  char buf[64];
  double a = std::fabs(f);
  std::to_chars_result r;
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    out->append(buf, r.ptr);
    return true;
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string text(buf, r.ptr);
  size_t e = text.find('e');
  if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0' && e + 3 < text.size()) {
    text.erase(e + 2, 1);
  }
  out->append(text);
  return true;
}

bool IsJsIdentRune(uint32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '$' ||
         r == '_' || r >= 0x80;
}

// A value written into script as a script value: a literal that stands for it, padded with
// spaces where it could run into a neighbouring name or number.
std::string EscapeJsValue(std::span<const Value> args) {
  std::string json;
  if (args.size() == 1) {
    const Value& v = args[0];
    switch (v.kind()) {
      case Value::Kind::kAbsent:
      case Value::Kind::kNil:
        json = "null";
        break;
      case Value::Kind::kBool:
        json = v.AsBool() ? "true" : "false";
        break;
      case Value::Kind::kInt:
      case Value::Kind::kUint8:
        json = std::to_string(v.AsInt());
        break;
      case Value::Kind::kFloat:
        if (!AppendJsonNumber(&json, v.AsFloat())) json = "null";
        break;
      case Value::Kind::kComplex:
        json = "null";
        break;
      case Value::Kind::kString:
        AppendJsonString(&json, v.AsString());
        break;
    }
  } else {
    AppendJsonString(&json, Stringify(args));
  }
  uint32_t first = DecodeRune(json, 0).first;
  uint32_t last = static_cast<unsigned char>(json.back());
  bool pad = IsJsIdentRune(first) || IsJsIdentRune(last);
  return pad ? " " + json + " " : json;
}

base::Result<Value> Text(std::string s) { return Value::String(std::move(s)); }

// Whether s, with its ASCII letters lowered, is `lower`.
bool EqualsLowered(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The bytes that a URL keeps as they are: letters, digits and "-._~" always; the reserved
// characters too when it is only normalised, as they keep their meaning there. Quotes and
// parentheses are escaped even then, so that the URL fits in any attribute or url( ). A "%" is
// kept only where it starts a valid escape.
constexpr std::array<bool, 256> UrlKeptBytes(bool normalize) {
  std::array<bool, 256> kept{};
  for (int c = 0; c < 256; ++c) {
    kept[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  for (char c : std::string_view("-._~")) kept[Byte(c)] = true;
  if (normalize) {
    for (char c : std::string_view("!#$&*+,/:;=?@[]")) kept[Byte(c)] = true;
  }
  return kept;
}

constexpr std::array<bool, 256> kUrlEscapeKeeps = UrlKeptBytes(false);
constexpr std::array<bool, 256> kUrlNormalizeKeeps = UrlKeptBytes(true);

// The position of the first byte at or after `from` that ProcessUrl escapes, or npos.
size_t FindUrlEscaped(std::string_view s, size_t from, bool normalize) {
  const std::array<bool, 256>& kept = normalize ? kUrlNormalizeKeeps : kUrlEscapeKeeps;
  for (size_t i = from; i < s.size(); ++i) {
    if (kept[Byte(s[i])]) continue;
    if (normalize && s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

// Appends s percent-escaped, as ProcessUrl returns it.
void AppendProcessedUrl(std::string* out, std::string_view s, bool normalize) {
  size_t written = 0;
  for (size_t i = FindUrlEscaped(s, 0, normalize); i != std::string_view::npos;
       i = FindUrlEscaped(s, i + 1, normalize)) {
    out->append(s.substr(written, i - written));
    out->push_back('%');
    AppendHex2(out, Byte(s[i]));
    written = i + 1;
  }
  out->append(s.substr(written));
}

bool NeedsNoHtmlEscaping(std::string_view s) {
  return FindReplaced(s, 0, kHtmlReplacements) == std::string_view::npos;
}

bool NeedsNoUnquotedAttrEscaping(std::string_view s) {
  return FindReplaced(s, 0, kUnquotedReplacements) == std::string_view::npos;
}

std::string FilterUrlText(std::string_view s) {
  return IsSafeUrl(s) ? std::string(s) : std::string("#").append(kFilterFailsafe);
}

std::string NormalizeUrlText(std::string_view s) { return ProcessUrl(s, true); }

bool NeedsNoUrlNormalizing(std::string_view s) {
  return FindUrlEscaped(s, 0, true) == std::string_view::npos;
}

std::string EscapeUrlText(std::string_view s) { return ProcessUrl(s, false); }

bool NeedsNoUrlEscaping(std::string_view s) {
  return FindUrlEscaped(s, 0, false) == std::string_view::npos;
}

std::string EscapeCommentText(std::string_view) { return std::string(); }

// What escaping functions that keep no text as it is give for `unchanged` below.
constexpr bool (*kChangesEveryText)(std::string_view) = nullptr;

// An escaping function in its in-place form, from `escape`, which maps the text of its argument to
// the escaped text, and `unchanged`, which tells the texts that `escape` returns as they are: a
// string value with such a text is left as it is, and a text printed from another value is kept
// without another copy.
template <auto escape, auto unchanged>
void EscapeInPlace(Value* value) {
  if (value->kind() != Value::Kind::kString) {
    // A value other than a string holds no string, so a copy of it costs little; its text is
    // printed into the value itself.
    const Value printed = *value;
    AppendStringified(value->SetEmptyString(), printed);
  }
  if constexpr (unchanged != nullptr) {
    if (unchanged(value->AsString())) return;
  }
  value->SetString(escape(value->AsString()));
}

// The same function on any number of arguments.
template <auto escape, auto unchanged>
base::Result<Value> EscapeArgs(std::span<Value> args) {
  if (args.size() == 1) {
    EscapeInPlace<escape, unchanged>(&args[0]);
    return std::move(args[0]);
  }
  return Value::String(escape(Stringify(args)));
}

template <auto escape, auto unchanged = kChangesEveryText>
void AddEscapingFunction(FunctionTable* table, std::string_view name) {
  (*table)[name] = EscapeArgs<escape, unchanged>;
  table->SetInPlace(name, EscapeInPlace<escape, unchanged>);
}

}  // namespace

std::string EscapeHtmlText(std::string_view s) {
  std::string out;
  AppendReplaced(&out, s, kHtmlReplacements);
  return out;
}

std::string EscapeUnquotedAttrText(std::string_view s) {
  std::string out;
  AppendReplaced(&out, s, kUnquotedReplacements);
  return out;
}

std::string FilterAttrNameText(std::string_view s) {
  if (s.empty()) return std::string(kFilterFailsafe);
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (AttrContentOf(lower) != AttrContent::kPlain) return std::string(kFilterFailsafe);
  for (char c : lower) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::string(kFilterFailsafe);
  }
  return lower;
}

bool IsSafeUrl(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view scheme = s.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return true;
  return EqualsLowered(scheme, "http") || EqualsLowered(scheme, "https") ||
         EqualsLowered(scheme, "mailto");
}

std::string ProcessUrl(std::string_view s, bool normalize) {
  std::string out;
  out.reserve(s.size() + 16);
  AppendProcessedUrl(&out, s, normalize);
  return out;
}

std::string EscapeSrcsetText(std::string_view s) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  auto is_space_or_alnum = [&](char c) {
    return is_space(c) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  std::string out;
  // One image candidate: a URL and its descriptors (such as "2x" or "100w").
  auto filter = [&](size_t left, size_t right) {
    size_t start = left;
    while (start < right && is_space(s[start])) ++start;
    size_t end = right;
    for (size_t i = start; i < right; ++i) {
      if (is_space(s[i])) {
        end = i;
        break;
      }
    }
    std::string_view url = s.substr(start, end - start);
    if (IsSafeUrl(url)) {
      bool descriptors_ok = true;
      for (size_t i = end; i < right; ++i) {
        if (!is_space_or_alnum(s[i])) descriptors_ok = false;
      }
      if (descriptors_ok) {
        out.append(s.substr(left, start - left));
        AppendProcessedUrl(&out, url, true);
        out.append(s.substr(end, right - end));
        return;
      }
    }
    out.push_back('#');
    out.append(kFilterFailsafe);
  };
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      filter(written, i);
      out.push_back(',');
      written = i + 1;
    }
  }
  filter(written, s.size());
  return out;
}

std::string EscapeJsStringText(std::string_view s) { return EscapeJs(s, kJsStringReplacements); }

std::string EscapeJsTemplateText(std::string_view s) {
  return EscapeJs(s, kJsTemplateReplacements);
}

std::string EscapeJsRegexpText(std::string_view s) {
  std::string out = EscapeJs(s, kJsRegexpReplacements);
  // An empty regexp would read as the start of a line comment.
  if (out.empty()) return "(?:)";
  return out;
}

std::string FilterCssValueText(std::string_view s) {
  std::string decoded = DecodeCss(s);
  std::string id;
  for (size_t i = 0; i < decoded.size(); ++i) {
    char c = decoded[i];
    switch (c) {
      case '\0':
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
        return std::string(kFilterFailsafe);
      case '-':
        // No "--": it would begin "-->" or end "<!--".
        if (i != 0 && decoded[i - 1] == '-') return std::string(kFilterFailsafe);
        id.push_back(c);
        break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
          id.push_back(c);
        } else if (c >= 'A' && c <= 'Z') {
          id.push_back(static_cast<char>(c - 'A' + 'a'));
        }
        break;
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    return std::string(kFilterFailsafe);
  }
  return decoded;
}

std::string EscapeCssText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto is_css_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const Replacement& r = kCssReplacements[Byte(s[i])];
    if (r.size == 0) continue;
    out.append(s.substr(written, i - written));
    out.append(r.View());
    // A hex digit or space after a hex escape would be read as part of it.
    if (s[i] != '\\' && (i + 1 == s.size() || IsHex(s[i + 1]) || is_css_space(s[i + 1]))) {
      out.push_back(' ');
    }
    written = i + 1;
  }
  out.append(s.substr(written));
  return out;
}

const FunctionTable& EscaperFunctionTable() {
  static const FunctionTable* const kTable = [] {
    auto* table = new FunctionTable;
    AddEscapingFunction<EscapeHtmlText, NeedsNoHtmlEscaping>(table, kEscapeHtml);
    AddEscapingFunction<EscapeHtmlText, NeedsNoHtmlEscaping>(table, kEscapeRcdata);
    AddEscapingFunction<EscapeHtmlText, NeedsNoHtmlEscaping>(table, kEscapeAttr);
    AddEscapingFunction<EscapeUnquotedAttrText, NeedsNoUnquotedAttrEscaping>(table,
                                                                             kEscapeUnquotedAttr);
    AddEscapingFunction<FilterAttrNameText>(table, kFilterAttrName);
    AddEscapingFunction<FilterUrlText, IsSafeUrl>(table, kFilterUrl);
    AddEscapingFunction<NormalizeUrlText, NeedsNoUrlNormalizing>(table, kNormalizeUrl);
    AddEscapingFunction<EscapeUrlText, NeedsNoUrlEscaping>(table, kEscapeUrl);
    AddEscapingFunction<EscapeSrcsetText>(table, kEscapeSrcset);
    AddEscapingFunction<EscapeJsStringText>(table, kEscapeJsString);
    AddEscapingFunction<EscapeJsTemplateText>(table, kEscapeJsTemplate);
    AddEscapingFunction<EscapeJsRegexpText>(table, kEscapeJsRegexp);
    AddEscapingFunction<FilterCssValueText>(table, kFilterCssValue);
    AddEscapingFunction<EscapeCssText>(table, kEscapeCss);
    AddEscapingFunction<EscapeCommentText>(table, kEscapeComment);
    (*table)[kEscapeJsValue] = [](std::span<const Value> args) {
      return Text(EscapeJsValue(args));
    };
    (*table)[kPrintArgs] = [](std::span<const Value> args) {
      return Text(EscaperArgumentText(args));
    };
    return table;
  }();
  return *kTable;
}

}  // namespace templating
