/*
 * Maps file-name extensions to media types and answers lookups from two hash maps: one keyed by
 * the extension as written, one by its lower-case form. Loading puts the built-in rows in first,
 * then reads the system's files line by line. Entries kept from a file go through one recording
 * step, which parses the type, completes the charset of text types and writes both maps. The UTF-8
 * helpers serve the lower-casing of extensions that are not pure ASCII. Lookups leave the table
 * unchanged and return views into its strings.
 */
#include "static/media_types.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "base/strings.h"

namespace assets {

namespace {

struct BuiltIn {
  const char* extension;
  const char* type;
};
// Load copies these rows into both maps without parsing or lower-casing them, so a new row needs a
// lower-case extension with its dot, and a type in its final form, charset included.
constexpr BuiltIn kBuiltIn[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// The length of the valid UTF-8 sequence at the start of `text` (setting `code`), or 0.
std::size_t DecodeUtf8(std::string_view text, char32_t* code) {
  // Reads a byte without a length check, so `text` must not be empty; the loop in LowerAnyCase
  // ensures that.
  const auto byte = static_cast<unsigned char>(text[0]);
  std::size_t length;
  char32_t value;
  if (byte < 0x80) {
    *code = byte;
    return 1;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
    value = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    value = byte & 0x0F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    value = byte & 0x07;
  } else {
    // Continuation bytes (0x80 to 0xBF) cannot start a sequence, 0xC0 and 0xC1 could only start
    // overlong forms, and bytes above 0xF4 would exceed the last code point.
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for 0xC3 0x89 the first byte leaves 0x03, and (0x03 <<
    // 6) | 0x09 is 0xC9.
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond the last code point are not UTF-8.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

// The reverse of DecodeUtf8, without its checks: `code` must already be a valid code point. For
// example, 0xE9 is written as 0xC3 0xA9.
void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = base::AsciiLower(c);
  return lower;
}

// Lower-cases `text`: ASCII letters only when it is ASCII, else every character by the Unicode
// case tables, decoding UTF-8; a byte that is not part of valid UTF-8 becomes U+FFFD.
std::string LowerAnyCase(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return LowerAscii(text);
  }
  // Created once and never freed. If it cannot be created, the loop below still replaces invalid
  // bytes but leaves the case of all characters as it is, ASCII letters included.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string lower;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code;
    const std::size_t length = DecodeUtf8(text.substr(i), &code);
    if (length == 0) {
      code = 0xFFFD;
      // Only one byte is skipped, so decoding resumes right after it; a three-byte sequence cut
      // off after two bytes gives two U+FFFD.
      i += 1;
    } else {
      i += length;
    }
    if (utf8 != static_cast<locale_t>(0)) {
      code = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), utf8));
    }
    AppendUtf8(code, &lower);
  }
  return lower;
}

bool IsTokenText(std::string_view text) { return base::IsToken(text); }

struct MediaType {
  std::string type;                               // "type/subtype", lower case
  // The map's sorted order is what makes FormatMediaType's output canonical.
  std::map<std::string, std::string> parameters;  // names lower case
};

// Parses "type/subtype; name=value; ..."; false for a text that is not a media type.
bool ParseMediaType(std::string_view text, MediaType* out) {
  // Without a semicolon this is npos, and the substr below then takes the whole text.
  const std::size_t semicolon = text.find(';');
  const std::string_view full = base::TrimAsciiSpace(text.substr(0, semicolon));
  const std::size_t slash = full.find('/');
  if (slash == std::string_view::npos || !IsTokenText(full.substr(0, slash)) ||
      !IsTokenText(full.substr(slash + 1))) {
    return false;
  }
  out->type = LowerAscii(full);
  out->parameters.clear();
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
  // A single trailing ";" is accepted because nothing is left after it; a second one is rejected,
  // since it would have to belong to a parameter name.
  while (!base::TrimAsciiSpace(rest).empty()) {
    rest = base::TrimAsciiSpace(rest);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = base::TrimAsciiSpace(rest.substr(0, equals));
    if (!IsTokenText(name)) return false;
    rest = base::TrimAsciiSpace(rest.substr(equals + 1));
    std::string value;
    if (rest.starts_with('"')) {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        // Drops the backslash and takes the next character literally, so an escaped quote does not
        // end the value.
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      // The text ran out before the closing quote.
      if (i >= rest.size()) return false;
      rest = rest.substr(i + 1);
    } else {
      const std::size_t end = rest.find(';');
      value = std::string(base::TrimAsciiSpace(rest.substr(0, end)));
      if (!IsTokenText(value)) return false;
      // The ";" is kept so that quoted and plain values meet the same check below: a value is
      // followed by a semicolon or by nothing.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    rest = base::TrimAsciiSpace(rest);
    if (!rest.empty()) {
      if (rest[0] != ';') return false;
      rest.remove_prefix(1);
    }
    // Names are compared in lower case, so "Charset" and "charset" in one text count as the same
    // parameter.
    if (!out->parameters.emplace(LowerAscii(name), std::move(value)).second) {
      return false;  // a parameter named twice
    }
  }
  return true;
}

// The canonical text of a media type: parameters sorted by name, values quoted when they must be.
std::string FormatMediaType(const MediaType& media_type) {
  std::string text = media_type.type;
  for (const auto& [name, value] : media_type.parameters) {
    text += "; ";
    text += name;
    text += '=';
    if (IsTokenText(value)) {
      text += value;
      continue;
    }
    text += '"';
    for (char c : value) {
      // These two characters would otherwise end the value or be dropped when ParseMediaType reads
      // the text back.
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace

// The result is a view into the characters of `name` and is valid only as long as they are.
std::string_view ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::size_t slash = name.rfind('/');
  // The last dot belongs to a directory, as in "v1.2/README", so the file itself has no extension.
  if (slash != std::string_view::npos && slash > dot) return {};
  return name.substr(dot);
}

bool MediaTypes::Set(std::string_view extension, std::string_view type) {
  MediaType parsed;
  if (!ParseMediaType(type, &parsed)) return false;
  // The type is stored as written unless a charset has to be added; only then is it replaced by
  // the canonical text.
  std::string stored(type);
  // Text is served as UTF-8 unless the database names another charset.
  if (type.starts_with("text/") && parsed.parameters["charset"].empty()) {
    // The test above has already inserted an empty "charset" entry if there was none; this fills
    // it.
    parsed.parameters["charset"] = "utf-8";
    stored = FormatMediaType(parsed);
  }
  exact_[std::string(extension)] = stored;
  // Must come after the copy into exact_, because the move gives up the text of `stored`.
  lower_[LowerAnyCase(extension)] = std::move(stored);
  return true;
}

// The result tells whether the file opened, not whether it added anything: even an empty file
// returns true and keeps Load from reading further databases.
bool MediaTypes::LoadGlobs2(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) return false;
  std::string line;
  while (std::getline(file, line)) {
    // weight:type:glob[:more fields]
    std::vector<std::string_view> fields;
    // The fields are views into `line` and hold only until the next getline; Set makes its own
    // copies.
    std::string_view rest = line;
    while (true) {
      const std::size_t colon = rest.find(':');
      fields.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // The shortest usable glob is three characters, such as "*.c". From "50:text/plain:*.txt" the
    // fields are "50", "text/plain" and "*.txt", which yields the extension ".txt".
    if (fields.size() < 3 || fields[0].empty() || fields[2].size() < 3) continue;
    if (fields[0][0] == '#' || fields[2][0] != '*' || fields[2][1] != '.') continue;
    const std::string_view extension = fields[2].substr(1);
    if (extension.find_first_of("?*[") != std::string_view::npos) continue;
    // The file lists types by weight: the first met for an extension stays.
    if (exact_.count(extension) != 0) continue;
    // A type that does not parse records nothing, so a later line can still supply this extension.
    Set(extension, fields[1]);
  }
  return true;
}

// A file that does not open is passed over. Unlike LoadGlobs2, this does not check for an existing
// entry, so later lines and later files win.
void MediaTypes::LoadMimeTypes(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) return;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string type;
    // The first word is the type and each further word an extension without its dot; a blank line
    // yields no word and is skipped.
    if (!(words >> type) || type[0] == '#') continue;
    std::string extension;
    while (words >> extension) {
      if (extension[0] == '#') break;
      Set("." + extension, type);
    }
  }
}

MediaTypes MediaTypes::Load(const std::vector<std::string>& globs2_paths,
                            const std::vector<std::string>& mime_types_paths) {
  MediaTypes table;
  for (const BuiltIn& row : kBuiltIn) {
    table.exact_[row.extension] = row.type;
    table.lower_[row.extension] = row.type;
  }
  for (const std::string& path : globs2_paths) {
    if (table.LoadGlobs2(path)) return table;
  }
  for (const std::string& path : mime_types_paths) table.LoadMimeTypes(path);
  return table;
}

std::string_view MediaTypes::Lookup(std::string_view extension) const {
  if (extension.empty()) return {};
  // Tried first so that extensions differing only in case, such as ".C" and ".c", can have
  // different types.
  if (auto found = exact_.find(extension); found != exact_.end()) return found->second;
  // An ASCII extension without capitals is its own lower-case form.
  const bool lower_already = std::none_of(extension.begin(), extension.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
  // Only an extension with capitals or non-ASCII bytes pays for a lower-cased copy; the other
  // branch searches with the view itself.
  const auto found = lower_already ? lower_.find(extension) : lower_.find(LowerAnyCase(extension));
  return found == lower_.end() ? std::string_view() : std::string_view(found->second);
}

// The databases are read once per process, so later changes to them on disk are not seen.
const MediaTypes& SystemMediaTypes() {
  // Built on the first lookup; the language guarantees that concurrent first calls wait.
  static const MediaTypes table =
      MediaTypes::Load({"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"},
                       {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                        "/etc/httpd/conf/mime.types"});
  return table;
}

}  // namespace assets
