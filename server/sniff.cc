#include "server/sniff.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace server {
namespace {

// Only this many leading bytes of a body take part in the decision.
constexpr size_t kSniffLength = 512;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kTextUtf8 = "text/plain; charset=utf-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

// A view over a whole string literal, embedded NUL bytes included.
template <size_t N>
constexpr std::string_view Bytes(const char (&literal)[N]) {
  return std::string_view(literal, N - 1);
}

enum class Match : uint8_t {
  kSignature,  // `pattern` (under `mask`, if any) at `offset`
  kHtmlTag,    // `pattern` ignoring letter case, then ' ' or '>'
  kMp4,        // an ISO media "ftyp" box naming an mp4 brand
};

struct Rule {
  Match match;
  bool skip_space;  // compared after the leading white space rather than at byte 0
  std::string_view pattern;
  std::string_view mask;  // empty: bytes must equal; else (byte & mask) must equal pattern
  size_t offset;          // where the pattern starts
  size_t min_size;        // the data must hold at least this many bytes
  std::string_view type;
};

constexpr Rule HtmlTag(std::string_view tag) {
  return {Match::kHtmlTag, true, tag, {}, 0, 0, kHtml};
}

constexpr Rule Prefix(std::string_view pattern, std::string_view type, size_t min_size = 0) {
  return {Match::kSignature, false, pattern, {}, 0, min_size, type};
}

constexpr Rule Masked(std::string_view pattern, std::string_view mask, std::string_view type) {
  return {Match::kSignature, false, pattern, mask, 0, 0, type};
}

constexpr Rule At(size_t offset, std::string_view pattern, std::string_view type) {
  return {Match::kSignature, false, pattern, {}, offset, 0, type};
}

// RIFF and IFF containers: a four-byte form name, a four-byte length of any value, then the
// four-byte kind. The pattern holds zeros where the mask ignores the length.
constexpr std::string_view kChunkLengthMask =
    Bytes("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF");

// Tried in order; the first rule that matches gives the type. Tag patterns are upper case.
constexpr Rule kRules[] = {
    HtmlTag("<!DOCTYPE HTML"),
    HtmlTag("<HTML"),
    HtmlTag("<HEAD"),
    HtmlTag("<SCRIPT"),
    HtmlTag("<IFRAME"),
    HtmlTag("<H1"),
    HtmlTag("<DIV"),
    HtmlTag("<FONT"),
    HtmlTag("<TABLE"),
    HtmlTag("<A"),
    HtmlTag("<STYLE"),
    HtmlTag("<TITLE"),
    HtmlTag("<B"),
    HtmlTag("<BODY"),
    HtmlTag("<BR"),
    HtmlTag("<P"),
    HtmlTag("<!--"),
    {Match::kSignature, true, "<?xml", {}, 0, 0, "text/xml; charset=utf-8"},
    Prefix("%PDF-", "application/pdf"),
    Prefix("%!PS-Adobe-", "application/postscript"),
    // Byte order marks count only with some text behind them.
    Prefix("\xFE\xFF", "text/plain; charset=utf-16be", 4),
    Prefix("\xFF\xFE", "text/plain; charset=utf-16le", 4),
    Prefix("\xEF\xBB\xBF", kTextUtf8, 4),
    Prefix(Bytes("\0\0\x01\0"), "image/x-icon"),
    Prefix(Bytes("\0\0\x02\0"), "image/x-icon"),
    Prefix("BM", "image/bmp"),
    Prefix("GIF87a", "image/gif"),
    Prefix("GIF89a", "image/gif"),
    Masked(Bytes("RIFF\0\0\0\0WEBPVP"), kChunkLengthMask, "image/webp"),
    Prefix("\x89PNG\r\n\x1A\n", "image/png"),
    Prefix("\xFF\xD8\xFF", "image/jpeg"),
    Masked(Bytes("FORM\0\0\0\0AIFF"), kChunkLengthMask, "audio/aiff"),
    Prefix("ID3", "audio/mpeg"),
    Prefix(Bytes("OggS\0"), "application/ogg"),
    Prefix(Bytes("MThd\0\0\0\x06"), "audio/midi"),
    Masked(Bytes("RIFF\0\0\0\0AVI "), kChunkLengthMask, "video/avi"),
    Masked(Bytes("RIFF\0\0\0\0WAVE"), kChunkLengthMask, "audio/wave"),
    {Match::kMp4, false, {}, {}, 0, 0, "video/mp4"},
    Prefix("\x1A\x45\xDF\xA3", "video/webm"),
    At(34, "LP", "application/vnd.ms-fontobject"),  // the magic field of the font header
    Prefix(Bytes("\0\x01\0\0"), "font/ttf"),
    Prefix("OTTO", "font/otf"),
    Prefix("ttcf", "font/collection"),
    Prefix("wOFF", "font/woff"),
    Prefix("wOF2", "font/woff2"),
    Prefix("\x1F\x8B\x08", "application/x-gzip"),
    Prefix("PK\x03\x04", "application/zip"),
    Prefix(Bytes("Rar!\x1A\x07\0"), "application/x-rar-compressed"),
    Prefix(Bytes("Rar!\x1A\x07\x01\0"), "application/x-rar-compressed"),
    Prefix(Bytes("\0asm"), "application/wasm"),
};

constexpr bool IsLeadingSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Bit b is set when control byte b (below 0x20) never occurs in text: everything except tab, line
// feed, form feed, carriage return and escape (0x1B, used by terminal colour sequences).
constexpr uint32_t BinaryControlBytes() {
  uint32_t bits = 0;
  for (uint32_t b = 0; b < 0x20; ++b) {
    if (b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D && b != 0x1B) bits |= uint32_t{1} << b;
  }
  return bits;
}
constexpr uint32_t kBinaryControlBytes = BinaryControlBytes();

bool MatchesSignature(const Rule& rule, std::string_view data) {
  if (data.size() < rule.min_size || data.size() < rule.offset + rule.pattern.size()) return false;
  for (size_t i = 0; i < rule.pattern.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(data[rule.offset + i]);
    if (!rule.mask.empty()) byte &= static_cast<unsigned char>(rule.mask[i]);
    if (byte != static_cast<unsigned char>(rule.pattern[i])) return false;
  }
  return true;
}

bool MatchesHtmlTag(std::string_view tag, std::string_view data) {
  // The byte that ends the tag must be present too.
  if (data.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = data[i];
    if (tag[i] >= 'A' && tag[i] <= 'Z' && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    if (c != tag[i]) return false;
  }
  const char end = data[tag.size()];
  return end == ' ' || end == '>';
}

// An ISO base media file starts with a box: a big-endian 32-bit size, then "ftyp", a major brand
// at offset 8, a minor version at 12 and compatible brands from 16 up to the end of the box.
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const uint32_t box_size = uint32_t{static_cast<unsigned char>(data[0])} << 24 |
                            uint32_t{static_cast<unsigned char>(data[1])} << 16 |
                            uint32_t{static_cast<unsigned char>(data[2])} << 8 |
                            uint32_t{static_cast<unsigned char>(data[3])};
  if (box_size % 4 != 0 || box_size > data.size()) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Every brand read lies inside the box, and the box inside the data.
  for (size_t i = 8; i < box_size; i += 4) {
    if (i == 12) continue;  // the minor version, not a brand
    if (data.substr(i, 3) == "mp4") return true;
  }
  return false;
}

bool Matches(const Rule& rule, std::string_view data) {
  switch (rule.match) {
    case Match::kSignature:
      return MatchesSignature(rule, data);
    case Match::kHtmlTag:
      return MatchesHtmlTag(rule.pattern, data);
    case Match::kMp4:
      return MatchesMp4(data);
  }
  return false;
}

// Whether a rule can match data whose first compared byte is `byte`: the test Matches makes of
// that byte first.
constexpr bool FirstByteFits(const Rule& rule, unsigned char byte) {
  const auto first = static_cast<unsigned char>(rule.pattern[0]);
  if (rule.match == Match::kHtmlTag) {
    if (first >= 'A' && first <= 'Z' && byte >= 'a' && byte <= 'z') byte -= 'a' - 'A';
    return byte == first;
  }
  if (!rule.mask.empty()) byte &= static_cast<unsigned char>(rule.mask[0]);
  return byte == first;
}

// Bit i stands for kRules[i]. Most rules compare a fixed first byte, so the first byte of the
// data (or of the data after its leading white space) rules out nearly all of them at once,
// and only the rest are tried, in their order.
struct RuleFilter {
  uint64_t by_first_byte[256];         // rules compared from byte 0 of the data
  uint64_t by_first_after_space[256];  // rules compared from the first byte after the space
  uint64_t always;                     // rules without a fixed first byte
};
static_assert(std::size(kRules) <= 64);

constexpr RuleFilter MakeRuleFilter() {
  RuleFilter filter{};
  for (size_t i = 0; i < std::size(kRules); ++i) {
    const Rule& rule = kRules[i];
    const uint64_t bit = uint64_t{1} << i;
    if (rule.match == Match::kMp4 || rule.offset != 0 || rule.pattern.empty()) {
      filter.always |= bit;
      continue;
    }
    uint64_t* table = rule.skip_space ? filter.by_first_after_space : filter.by_first_byte;
    for (unsigned byte = 0; byte < 256; ++byte) {
      if (FirstByteFits(rule, static_cast<unsigned char>(byte))) table[byte] |= bit;
    }
  }
  return filter;
}
constexpr RuleFilter kRuleFilter = MakeRuleFilter();

bool LooksLikeText(std::string_view data) {
  for (char c : data) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && (kBinaryControlBytes >> byte & 1) != 0) return false;
  }
  return true;
}

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  size_t first = 0;
  while (first < data.size() && IsLeadingSpace(data[first])) ++first;
  const std::string_view after_space = data.substr(first);

  // A rule with a fixed first byte needs a byte to compare, so empty data rules it out.
  uint64_t candidates = kRuleFilter.always;
  if (!data.empty()) candidates |= kRuleFilter.by_first_byte[static_cast<unsigned char>(data[0])];
  if (!after_space.empty()) {
    candidates |= kRuleFilter.by_first_after_space[static_cast<unsigned char>(after_space[0])];
  }
  for (; candidates != 0; candidates &= candidates - 1) {
    const Rule& rule = kRules[std::countr_zero(candidates)];
    if (Matches(rule, rule.skip_space ? after_space : data)) return rule.type;
  }
  return LooksLikeText(after_space) ? kTextUtf8 : kOctetStream;
}

}  // namespace server
