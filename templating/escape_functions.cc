#include "templating/escape_functions.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "templating/context.h"
#include "templating/format.h"
#include "templating/funcs.h"

namespace templating {
namespace {

// The text an escaping function works on: a lone string as it is, otherwise the arguments
// printed as print does with the absent value and nil left out (they print nothing).
std::string Stringify(std::span<const Value> args) {
  std::string out;
  if (args.size() == 1) {
    // print of one value is that value as %v prints it.
    if (!args[0].IsNothing()) AppendValue(&out, args[0]);
    return out;
  }
  std::vector<Value> printable;
  for (const Value& v : args) {
    if (!v.IsNothing()) printable.push_back(v);
  }
  AppendSprint(&out, printable);
  return out;
}

// Stringify for arguments about to be discarded: a lone string is moved out, not copied.
std::string TakeText(std::span<Value> args) {
  if (args.size() == 1 && args[0].kind() == Value::Kind::kString) return args[0].TakeString();
  return Stringify(args);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void AppendHex2(std::string* out, unsigned char c, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out->push_back(digits[c >> 4]);
  out->push_back(digits[c & 15]);
}

constexpr std::string_view HtmlReplacement(char c) {
  switch (c) {
    case '\0':
      return "\xEF\xBF\xBD";
    case '"':
      return "&#34;";
    case '&':
      return "&amp;";
    case '\'':
      return "&#39;";
    case '+':
      return "&#43;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

constexpr std::string_view UnquotedReplacement(char c) {
  switch (c) {
    case '\0':
      return "&#xfffd;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\v':
      return "&#11;";
    case '\f':
      return "&#12;";
    case '\r':
      return "&#13;";
    case ' ':
      return "&#32;";
    case '=':
      return "&#61;";
    case '`':
      return "&#96;";
    default:
      return HtmlReplacement(c);
  }
}

// Which bytes `replacement` replaces, as a table to scan with.
template <std::string_view (*replacement)(char)>
constexpr std::array<bool, 256> ReplacedBytes() {
  std::array<bool, 256> replaced{};
  for (int c = 0; c < 256; ++c) replaced[c] = !replacement(static_cast<char>(c)).empty();
  return replaced;
}

// Replaces each byte that `replacement` maps to a text. Most texts have no such byte: those are
// returned as they are, without a copy.
template <std::string_view (*replacement)(char)>
std::string ReplaceBytes(std::string s) {
  static constexpr std::array<bool, 256> kReplaced = ReplacedBytes<replacement>();
  size_t i = 0;
  while (i < s.size() && !kReplaced[static_cast<unsigned char>(s[i])]) ++i;
  if (i == s.size()) return s;
  std::string out;
  out.reserve(s.size() + 16);
  out.append(s, 0, i);
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (kReplaced[static_cast<unsigned char>(c)]) {
      out.append(replacement(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

enum class JsQuoting { kString, kTemplate, kRegexp };

// Escapes s for the inside of a script string, template literal or regular expression. Quotes,
// HTML specials and line terminators become escapes, so that the result is also safe in an HTML
// attribute without further escaping.
std::string EscapeJs(std::string_view s, JsQuoting quoting) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [rune, width] = DecodeRune(s, i);
    std::string_view repl;
    char buf[8];
    if (rune < 0x20) {
      switch (rune) {
        case '\t':
          repl = "\\t";
          break;
        case '\n':
          repl = "\\n";
          break;
        case '\f':
          repl = "\\f";
          break;
        case '\r':
          repl = "\\r";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          buf[0] = '\\';
          buf[1] = 'u';
          buf[2] = '0';
          buf[3] = '0';
          buf[4] = kHex[rune >> 4];
          buf[5] = kHex[rune & 15];
          repl = std::string_view(buf, 6);
        }
      }
    } else if (rune == 0x2028) {
      repl = "\\u2028";
    } else if (rune == 0x2029) {
      repl = "\\u2029";
    } else if (rune < 0x80) {
      switch (static_cast<char>(rune)) {
        case '"':
          repl = "\\u0022";
          break;
        case '`':
          repl = "\\u0060";
          break;
        case '&':
          repl = "\\u0026";
          break;
        case '\'':
          repl = "\\u0027";
          break;
        case '+':
          repl = "\\u002b";
          break;
        case '/':
          repl = "\\/";
          break;
        case '<':
          repl = "\\u003c";
          break;
        case '>':
          repl = "\\u003e";
          break;
        case '\\':
          repl = "\\\\";
          break;
        default:
          break;
      }
      if (repl.empty() && quoting == JsQuoting::kTemplate) {
        switch (static_cast<char>(rune)) {
          case '$':
            repl = "\\u0024";
            break;
          case '{':
            repl = "\\u007b";
            break;
          case '}':
            repl = "\\u007d";
            break;
          default:
            break;
        }
      }
      if (repl.empty() && quoting == JsQuoting::kRegexp) {
        switch (static_cast<char>(rune)) {
          case '$':
          case '(':
          case ')':
          case '*':
          case '-':
          case '.':
          case '?':
          case '[':
          case ']':
          case '^':
          case '{':
          case '|':
          case '}':
            buf[0] = '\\';
            buf[1] = static_cast<char>(rune);
            repl = std::string_view(buf, 2);
            break;
          default:
            break;
        }
      }
    }
    if (repl.empty()) {
      out.append(s.substr(i, static_cast<size_t>(width)));
    } else {
      out.append(repl);
    }
    i += static_cast<size_t>(width);
  }
  return out;
}

// JSON text of a string, with <, > and & and the line separators escaped as well.
void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto [rune, width] = DecodeRune(s, i);
    if (rune == 0xFFFD && width == 1) {
      out->append("\\ufffd");
    } else if (rune == '"') {
      out->append("\\\"");
    } else if (rune == '\\') {
      out->append("\\\\");
    } else if (rune == '\n') {
      out->append("\\n");
    } else if (rune == '\r') {
      out->append("\\r");
    } else if (rune == '\t') {
      out->append("\\t");
    } else if (rune < 0x20 || rune == '<' || rune == '>' || rune == '&' || rune == 0x2028 ||
               rune == 0x2029) {
      out->append("\\u");
      char hex[5];
      std::snprintf(hex, sizeof hex, "%04x", rune);
      out->append(hex, 4);
    } else {
      out->append(s.substr(i, static_cast<size_t>(width)));
    }
    i += static_cast<size_t>(width);
  }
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

}  // namespace

std::string EscapeHtmlText(std::string_view s) {
  return ReplaceBytes<HtmlReplacement>(std::string(s));
}

std::string EscapeUnquotedAttrText(std::string_view s) {
  return ReplaceBytes<UnquotedReplacement>(std::string(s));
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
  std::string lower(scheme);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "http" || lower == "https" || lower == "mailto";
}

std::string ProcessUrl(std::string_view s, bool normalize) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool keep = false;
    switch (c) {
      // Reserved characters keep their meaning in a URL that is only normalised. Quotes and
      // parentheses are escaped even then, so that the URL fits in any attribute or url( ).
      case '!':
      case '#':
      case '$':
      case '&':
      case '*':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
        keep = normalize;
        break;
      case '-':
      case '.':
      case '_':
      case '~':
        keep = true;
        break;
      case '%':
        keep = normalize && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2]);
        break;
      default:
        keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        break;
    }
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      AppendHex2(&out, static_cast<unsigned char>(c));
    }
  }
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
        out.append(ProcessUrl(url, true));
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

std::string EscapeJsStringText(std::string_view s) { return EscapeJs(s, JsQuoting::kString); }

std::string EscapeJsTemplateText(std::string_view s) { return EscapeJs(s, JsQuoting::kTemplate); }

std::string EscapeJsRegexpText(std::string_view s) {
  std::string out = EscapeJs(s, JsQuoting::kRegexp);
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
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    std::string_view repl;
    switch (c) {
      case '\0':
        repl = "\\0";
        break;
      case '\t':
        repl = "\\9";
        break;
      case '\n':
        repl = "\\a";
        break;
      case '\f':
        repl = "\\c";
        break;
      case '\r':
        repl = "\\d";
        break;
      case '"':
        repl = "\\22";
        break;
      case '&':
        repl = "\\26";
        break;
      case '\'':
        repl = "\\27";
        break;
      case '(':
        repl = "\\28";
        break;
      case ')':
        repl = "\\29";
        break;
      case '+':
        repl = "\\2b";
        break;
      case '/':
        repl = "\\2f";
        break;
      case ':':
        repl = "\\3a";
        break;
      case ';':
        repl = "\\3b";
        break;
      case '<':
        repl = "\\3c";
        break;
      case '>':
        repl = "\\3e";
        break;
      case '\\':
        repl = "\\\\";
        break;
      case '{':
        repl = "\\7b";
        break;
      case '}':
        repl = "\\7d";
        break;
      default:
        break;
    }
    if (repl.empty()) {
      out.push_back(c);
      continue;
    }
    out.append(repl);
    // A hex digit or space after a hex escape would be read as part of it.
    if (repl != "\\\\" && (i + 1 == s.size() || IsHex(s[i + 1]) || is_css_space(s[i + 1]))) {
      out.push_back(' ');
    }
  }
  return out;
}

const FunctionTable& EscaperFunctionTable() {
  static const FunctionTable* const kTable = [] {
    auto* table = new FunctionTable;
    // `fn` takes the text as a std::string_view, or as a std::string that the HTML escapers
    // hand on as it is when it needs no escaping.
    auto add = [&](std::string_view name, auto fn) {
      (*table)[std::string(name)] = [fn](std::span<Value> args) {
        return Text(fn(TakeText(args)));
      };
    };
    add(kEscapeHtml, ReplaceBytes<HtmlReplacement>);
    add(kEscapeRcdata, ReplaceBytes<HtmlReplacement>);
    add(kEscapeAttr, ReplaceBytes<HtmlReplacement>);
    add(kEscapeUnquotedAttr, ReplaceBytes<UnquotedReplacement>);
    add(kFilterAttrName, FilterAttrNameText);
    add(kFilterUrl, [](std::string_view s) {
      return IsSafeUrl(s) ? std::string(s) : "#" + std::string(kFilterFailsafe);
    });
    add(kNormalizeUrl, [](std::string_view s) { return ProcessUrl(s, true); });
    add(kEscapeUrl, [](std::string_view s) { return ProcessUrl(s, false); });
    add(kEscapeSrcset, EscapeSrcsetText);
    add(kEscapeJsString, EscapeJsStringText);
    add(kEscapeJsTemplate, EscapeJsTemplateText);
    add(kEscapeJsRegexp, EscapeJsRegexpText);
    add(kFilterCssValue, FilterCssValueText);
    add(kEscapeCss, EscapeCssText);
    add(kEscapeComment, [](std::string_view) { return std::string(); });
    (*table)[std::string(kEscapeJsValue)] = [](std::span<const Value> args) {
      return Text(EscapeJsValue(args));
    };
    (*table)[std::string(kPrintArgs)] = [](std::span<const Value> args) {
      return Text(EscaperArgumentText(args));
    };
    return table;
  }();
  return *kTable;
}

}  // namespace templating
