#include "server/request_head.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/strings.h"
#include "server/uri_chars.h"

namespace server {

namespace {

// Splits off the next line of `bytes` at `offset`: the line without its LF and one CR before it.
// Returns false when no LF follows `offset`.
bool NextLine(std::string_view bytes, std::size_t* offset, std::string_view* line) {
  const std::size_t end = bytes.find('\n', *offset);
  if (end == std::string_view::npos) return false;
  *line = bytes.substr(*offset, end - *offset);
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  *offset = end + 1;
  return true;
}

// "METHOD SP TARGET SP VERSION": the method ends at the first space, the target at the second;
// the version is the rest, spaces and all.
bool SplitRequestLine(std::string_view line, std::string_view* method, std::string_view* target,
                      std::string_view* version) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  *method = line.substr(0, first);
  *target = line.substr(first + 1, second - first - 1);
  *version = line.substr(second + 1);
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/" digit "." digit.
bool ParseVersion(std::string_view version, int* major, int* minor) {
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      !IsDigit(version[5]) || !IsDigit(version[7])) {
    return false;
  }
  *major = version[5] - '0';
  *minor = version[7] - '0';
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes a field value may hold: everything but the control bytes, horizontal tab allowed. A table,
// because every byte of every field value is looked up.
constexpr std::array<bool, 256> MakeValueBytes() {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] = (byte >= 0x20 || byte == '\t') && byte != 0x7f;
  }
  return table;
}
constexpr std::array<bool, 256> kValueBytes = MakeValueBytes();

bool ValidValue(std::string_view value) {
  for (char c : value) {
    if (!kValueBytes[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// A field name: token characters, or spaces (kept, and refused later with their own answer).
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!base::IsTokenChar(static_cast<unsigned char>(c)) && c != ' ') return false;
  }
  return true;
}

// Checks one header line that is not a continuation: "Name: value".
bool ValidFieldLine(std::string_view line) {
  const std::string_view trimmed = base::TrimAsciiSpace(line);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return false;
  return ValidName(trimmed.substr(0, colon)) && ValidValue(trimmed.substr(colon + 1));
}

bool ValidRequestLine(std::string_view line) {
  std::string_view method, target, version;
  int major, minor;
  if (!SplitRequestLine(line, &method, &target, &version)) return false;
  if (!base::IsToken(method) || !ParseVersion(version, &major, &minor)) return false;
  RequestTarget url;
  std::string storage;
  return ParseRequestTarget(target, method == "CONNECT" && !target.starts_with('/'), &url,
                            &storage);
}

void AppendCanonicalName(std::string_view name, std::string* out) {
  if (name.find(' ') != std::string_view::npos) {
    out->append(name);
    return;
  }
  // `out` holds room for the whole head (ParseRequestHead reserves it), so this never allocates.
  const std::size_t start = out->size();
  out->resize(start + name.size());
  char* canonical = out->data() + start;
  bool upper = true;
  for (char c : name) {
    *canonical++ = upper ? base::AsciiUpper(c) : base::AsciiLower(c);
    upper = c == '-';
  }
}

// Bytes below 0x80 that a host may hold unescaped.
bool HostKeepsUnescaped(char c) {
  return IsAsciiAlphanumeric(c) || IsOneOf(c, "-_.~!$&'()*+,;=:[]<>\"");
}

// Checks the percent escapes of `text`; for a host also its bytes, and that escapes stand only
// for bytes of 0x80 and above (or "%25"). Returns the number of escapes, or -1 when invalid.
int CountEscapes(std::string_view text, bool host) {
  int escapes = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!host) {
      // Outside a host only the escapes are checked: on to the next one.
      i = text.find('%', i);
      if (i == std::string_view::npos) break;
    }
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return -1;
      if (!IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return -1;
      if (host && HexDigitValue(text[i + 1]) < 8 && text.substr(i, 3) != "%25") return -1;
      ++escapes;
      i += 3;
      continue;
    }
    if (host && static_cast<unsigned char>(text[i]) < 0x80 && !HostKeepsUnescaped(text[i])) {
      return -1;
    }
    ++i;
  }
  return escapes;
}

// Appends `text` with its (already checked) escapes decoded.
void AppendUnescaped(std::string_view text, std::string* out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out->push_back(
          static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out->push_back(text[i]);
    }
  }
}

// The bytes a Host field may hold: letters, digits and !$%&'()*+,-.:;=[]_~. A table, because
// every byte of the field is looked up.
constexpr std::array<bool, 256> kHostFieldBytes = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    table[byte] = IsAsciiAlphanumeric(c) || IsOneOf(c, "!$%&'()*+,-.:;=[]_~");
  }
  return table;
}();

// True when encoding `decoded` afresh gives exactly `sent`.
bool EscapesTo(std::string_view decoded, std::string_view sent) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::size_t at = 0;
  for (char c : decoded) {
    if (PathKeepsUnescaped(c)) {
      if (at >= sent.size() || sent[at] != c) return false;
      ++at;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (at + 3 > sent.size() || sent[at] != '%' || sent[at + 1] != kHexDigits[byte >> 4] ||
        sent[at + 2] != kHexDigits[byte & 15]) {
      return false;
    }
    at += 3;
  }
  return at == sent.size();
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), IsDigit);
}

// The characters user information may hold before the "@" of an authority.
bool ValidUserinfo(std::string_view userinfo) {
  for (char c : userinfo) {
    if (!IsAsciiAlphanumeric(c) && !IsOneOf(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

// Checks the host (and port) of an authority; sets `host` to it, escapes still in place.
bool ParseHost(std::string_view text, std::string_view* host) {
  if (text.starts_with('[')) {
    const std::size_t close = text.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(text.substr(close + 1))) return false;
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(text.substr(colon))) return false;
  }
  if (CountEscapes(text, /*host=*/true) < 0) return false;
  *host = text;
  return true;
}

// Takes the authority, up to the first "/", off the front of `rest`, checks its user information
// and host, and sets `host` (escapes still in place).
bool SplitAuthority(std::string_view* rest, std::string_view* host) {
  const std::size_t slash = rest->find('/');
  const std::string_view authority = rest->substr(0, slash);
  *rest = slash == std::string_view::npos ? std::string_view() : rest->substr(slash);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo) || CountEscapes(userinfo, /*host=*/false) < 0) return false;
  }
  return ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), host);
}

}  // namespace

void RequestHeadScanner::Reset(bool skip_leading_line_ends) {
  skip_leading_line_ends_ = skip_leading_line_ends;
  started_ = false;
  skipped_ = 0;
  next_line_ = 0;
  lines_ = 0;
}

HeadScan RequestHeadScanner::Scan(std::string_view bytes) {
  HeadScan scan;
  if (!started_) {
    if (skip_leading_line_ends_) {
      const std::size_t window = std::min<std::size_t>(4, bytes.size());
      std::size_t count = 0;
      while (count < window && (bytes[count] == '\r' || bytes[count] == '\n')) ++count;
      // Fewer than four bytes, all line ends: whether more follow is not known yet.
      if (count == bytes.size() && count < 4) return scan;
      skipped_ = count;
    }
    started_ = true;
    next_line_ = skipped_;
  }
  scan.skipped = skipped_;
  std::string_view line;
  // When the whole head is here, its lines are left to ParseRequestHead, which refuses a
  // malformed line with the same answer as the walk below: each line is then read once.
  std::size_t offset = next_line_;
  for (int lines = lines_; NextLine(bytes, &offset, &line); ++lines) {
    if (lines > 0 && line.empty()) {
      scan.status = HeadStatus::kComplete;
      scan.head_end = offset;
      return scan;
    }
  }
  while (NextLine(bytes, &next_line_, &line)) {
    bool valid;
    if (lines_ == 0) {
      valid = ValidRequestLine(line);
    } else if (line.empty()) {
      scan.status = HeadStatus::kComplete;
      scan.head_end = next_line_;
      return scan;
    } else if (IsBlank(line[0])) {
      // A continuation of the previous field; the first field cannot be one.
      valid = lines_ > 1 && ValidValue(base::TrimAsciiSpace(line));
    } else {
      valid = ValidFieldLine(line);
    }
    if (!valid) {
      scan.status = HeadStatus::kRefused;
      scan.refusal = Refusal::kBadRequest;
      return scan;
    }
    ++lines_;
  }
  return scan;
}

std::string_view ParsedHead::Field(std::string_view canonical_name) const {
  for (const HeaderField& field : fields) {
    if (field.name == canonical_name) return field.value;
  }
  return {};
}

void ParsedHead::ReleaseLargeStorage() {
  constexpr std::size_t kKeptBytes = 16 * 1024;
  constexpr std::size_t kKeptFields = 256;
  if (names.capacity() > kKeptBytes) std::string().swap(names);
  if (decoded.capacity() > kKeptBytes) std::string().swap(decoded);
  if (fields.capacity() > kKeptFields) std::vector<HeaderField>().swap(fields);
  folded.clear();
}

bool ParseRequestTarget(std::string_view target, bool connect, RequestTarget* out,
                        std::string* storage) {
  *out = RequestTarget();
  if (target.empty()) return false;
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  if (target == "*") {
    out->path = target;
    return true;
  }

  // The scheme: a letter, then letters, digits, "+", "-" or ".", ended by ":". A target that
  // starts otherwise has none.
  std::string_view scheme;
  std::string_view rest = target;
  bool authority_form = connect;
  if (!connect) {
    for (std::size_t i = 0; i < target.size(); ++i) {
      const char c = target[i];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
      if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
        if (i == 0) break;
        continue;
      }
      if (c == ':') {
        if (i == 0) return false;  // missing scheme
        scheme = target.substr(0, i);
        rest = target.substr(i + 1);
      }
      break;
    }
  }

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    out->raw_query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  if (authority_form) {
    // CONNECT names "host:port": all of it up to a "/" is the authority.
    if (!SplitAuthority(&rest, &out->host)) return false;
  } else if (!rest.starts_with('/')) {
    if (scheme.empty()) return false;
    out->opaque = true;
    return true;
  } else if (!scheme.empty() && rest.starts_with("//")) {
    rest.remove_prefix(2);
    if (!SplitAuthority(&rest, &out->host)) return false;
  }

  const int escapes = CountEscapes(rest, /*host=*/false);
  if (escapes < 0) return false;
  const bool host_escaped = out->host.find('%') != std::string_view::npos;
  if (escapes == 0 && !host_escaped) {
    out->path = rest;
  } else {
    storage->clear();
    AppendUnescaped(rest, storage);
    const std::size_t path_size = storage->size();
    if (host_escaped) AppendUnescaped(out->host, storage);
    out->path = std::string_view(*storage).substr(0, path_size);
    if (host_escaped) out->host = std::string_view(*storage).substr(path_size);
  }
  if (!EscapesTo(out->path, rest)) out->raw_path = rest;
  return true;
}

bool ParseRequestHead(std::string_view head, ParsedHead* out) {
  out->refusal = Refusal::kBadRequest;
  out->fields.clear();
  out->names.clear();
  out->folded.clear();
  out->host = {};
  out->has_host_field = false;
  out->chunked = false;
  out->content_length = 0;
  out->http2_preface = false;
  // Canonical names are never longer than the head, so the views into `names` stay valid.
  out->names.reserve(head.size());

  std::size_t offset = 0;
  std::string_view line;
  if (!NextLine(head, &offset, &line) ||
      !SplitRequestLine(line, &out->method, &out->target, &out->version) ||
      !base::IsToken(out->method) || !ParseVersion(out->version, &out->major, &out->minor) ||
      !ParseRequestTarget(out->target, out->method == "CONNECT" && !out->target.starts_with('/'),
                          &out->url, &out->decoded)) {
    return false;
  }

  while (NextLine(head, &offset, &line) && !line.empty()) {
    if (IsBlank(line[0])) {
      if (out->fields.empty()) return false;
      const std::string_view piece = base::TrimAsciiSpace(line);
      if (!ValidValue(piece)) return false;
      HeaderField& field = out->fields.back();
      std::string joined(field.value);
      joined += ' ';
      joined += piece;
      out->folded.push_back(std::move(joined));
      field.value = out->folded.back();
      continue;
    }
    const std::string_view trimmed = base::TrimAsciiSpace(line);
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = trimmed.substr(0, colon);
    std::string_view value = trimmed.substr(colon + 1);
    if (!ValidName(name) || !ValidValue(value)) return false;
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    const std::size_t name_start = out->names.size();
    AppendCanonicalName(name, &out->names);
    out->fields.push_back({std::string_view(out->names).substr(name_start, name.size()), value});
  }

  auto erase_named = [&](std::string_view name) {
    std::erase_if(out->fields, [&](const HeaderField& field) { return field.name == name; });
  };

  // One walk over the fields counts those the checks below ask about. Erasing Transfer-Encoding
  // or Content-Length fields later changes none of these facts for the other names.
  int host_fields = 0;
  int coding_fields = 0;
  int length_fields = 0;
  bool name_with_space = false;
  std::string_view host_field;
  for (const HeaderField& field : out->fields) {
    if (field.name == "Host") {
      if (host_fields++ == 0) host_field = field.value;
    } else if (field.name == "Transfer-Encoding") {
      ++coding_fields;
    } else if (field.name == "Content-Length") {
      ++length_fields;
    } else if (field.name.find(' ') != std::string_view::npos) {
      name_with_space = true;
    }
  }
  if (host_fields > 1) return false;

  // Transfer-Encoding: HTTP/1.1 knows only a single "chunked"; HTTP/1.0 ignores the field.
  if (coding_fields > 0) {
    const std::string_view coding = out->Field("Transfer-Encoding");
    erase_named("Transfer-Encoding");
    if (out->ProtoAtLeast(1, 1)) {
      if (coding_fields != 1 || !base::EqualFoldAscii(coding, "chunked")) {
        out->refusal = Refusal::kUnsupportedTransferEncoding;
        return false;
      }
      // With chunked framing a Content-Length means nothing (and may be an attempt to smuggle).
      erase_named("Content-Length");
      out->chunked = true;
      out->content_length = -1;
    }
  }

  if (!out->chunked && length_fields > 0) {
    const std::string_view first = base::TrimAsciiSpace(out->Field("Content-Length"));
    for (const HeaderField& field : out->fields) {
      if (field.name == "Content-Length" && base::TrimAsciiSpace(field.value) != first) {
        return false;
      }
    }
    if (first.empty() || first.size() > 19 || !std::all_of(first.begin(), first.end(), IsDigit)) {
      return false;
    }
    uint64_t length = 0;
    for (char c : first) length = length * 10 + static_cast<uint64_t>(c - '0');
    if (length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out->content_length = static_cast<int64_t>(length);
    // Repeated equal values count as one field.
    bool kept = false;
    std::erase_if(out->fields, [&](const HeaderField& field) {
      if (field.name != "Content-Length") return false;
      if (kept) return true;
      kept = true;
      return false;
    });
  }

  const bool is_preface_line =
      out->method == "PRI" && out->target == "*" && out->version == "HTTP/2.0";
  if (out->major != 1 && !is_preface_line) {
    out->refusal = Refusal::kUnsupportedVersion;
    return false;
  }
  out->http2_preface = is_preface_line && out->fields.empty();

  out->has_host_field = host_fields == 1;
  if (out->ProtoAtLeast(1, 1) && !out->has_host_field && !out->http2_preface &&
      out->method != "CONNECT") {
    out->refusal = Refusal::kMissingHost;
    return false;
  }
  if (out->has_host_field) {
    for (char c : host_field) {
      if (!kHostFieldBytes[static_cast<unsigned char>(c)]) {
        out->refusal = Refusal::kMalformedHost;
        return false;
      }
    }
  }
  if (name_with_space) {
    out->refusal = Refusal::kInvalidHeaderName;
    return false;
  }

  out->host = out->url.host.empty() ? host_field : out->url.host;
  erase_named("Host");
  out->refusal = Refusal::kNone;
  return true;
}

}  // namespace server
