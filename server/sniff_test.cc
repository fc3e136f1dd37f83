/*
 * Checks DetectContentType against one table of inputs and expected media types. Each row's bytes
 * are copied into a buffer of exactly their size, passed to the detector, and the answer is
 * compared with the row's type. Besides a match for each signature, the rows cover near misses,
 * the order of the rules and the 512-byte limit.
 */
#include "server/sniff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace server {
namespace {

using std::string_literals::operator""s;

// Written out here rather than shared with the detector, so a changed media type string there
// fails the test.
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kXml = "text/xml; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// Runs the detector over a heap copy of exactly `data.size()` bytes, so that reading past the end
// of the input is caught by the address sanitizer.
std::string_view DetectInExactBuffer(const std::string& data) {
  // Passing the string itself would hide a read one byte too far, because a std::string keeps a
  // NUL after its data. An empty input gives a valid zero-length array.
  auto buffer = std::make_unique<char[]>(data.size());
  std::memcpy(buffer.get(), data.data(), data.size());
  // The result may outlive `buffer`: it views a constant string, not the input.
  return DetectContentType(std::string_view(buffer.get(), data.size()));
}

// A row that matches no signature expects plain text or binary, depending on control bytes.
// "\v<html>" is binary because the vertical tab is neither skipped as white space nor allowed in
// text. Each detector rule has a matching row; nothing enforces this, so a new rule needs its row
// added by hand.
TEST(DetectContentTypeTest, Table) {
  struct Case {
    std::string name;
    // An owning string, filled from literals with the `s` suffix, which keep embedded NUL bytes; a
    // plain literal would be cut at the first one.
    std::string data;
    std::string_view type;
  };
  // Some rows sit right at a limit. After 509 spaces, "<P>" has its '>' at index 511, the last
  // byte examined; after 510 it falls at 512 and is cut off, leaving "<P" with no ending byte, so
  // text. "RIFFabcdWEBPV" has 13 bytes where the pattern needs 14. The "eot before ttf" data fits
  // both font rules and passes only while the eot rule comes first. In the minor version row,
  // "mp41" stands at offset 12, which the brand search skips, and the NUL bytes then make it
  // binary.
  const Case kCases[] = {
      // Markup tags, any letter case, ended by '>' or a space.
      {"doctype", "<!DocType HTML><html>"s, kHtml},
      {"html", "<hTmL>"s, kHtml},
      {"head", "<HeAd>"s, kHtml},
      {"script", "<ScRiPt src=a.js>"s, kHtml},
      {"iframe", "<iFrAmE>"s, kHtml},
      {"h1", "<h1>Title</h1>"s, kHtml},
      {"div", "<DiV class=x>"s, kHtml},
      {"font", "<fOnT>"s, kHtml},
      {"table", "<TaBlE>"s, kHtml},
      {"a", "<a href=x>"s, kHtml},
      {"style", "<StYlE>"s, kHtml},
      {"title", "<tItLe>"s, kHtml},
      {"b", "<b>bold</b>"s, kHtml},
      {"body", "<BoDy>"s, kHtml},
      {"br", "<bR>"s, kHtml},
      {"p", "<p>"s, kHtml},
      {"comment", "<!-- note -->"s, kHtml},
      {"leading white space before a tag", " \t\n\f\r<html>"s, kHtml},
      {"vertical tab is not leading white space", "\v<html>"s, kBinary},
      {"tag with nothing after it", "<P"s, kText},
      {"tag followed by a letter", "<Pre>"s, kText},
      {"tag ending at byte 511", std::string(509, ' ') + "<P>", kHtml},
      {"tag ending at byte 512", std::string(510, ' ') + "<P>", kText},
      // XML, exact case only.
      {"xml", "<?xml version=\"1.0\"?>"s, kXml},
      {"xml after white space", "\r\n<?xml "s, kXml},
      {"xml in upper case", "<?XML version"s, kText},
      // Documents: no white space skipped.
      {"pdf", "%PDF-1.7"s, "application/pdf"},
      {"pdf after a space", " %PDF-1.7"s, kText},
      {"postscript", "%!PS-Adobe-3.0"s, "application/postscript"},
      // Byte order marks need four bytes in all.
      {"utf-16be", "\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
      {"utf-16be in 3 bytes", "\xFE\xFFh"s, kText},
      {"utf-16le", "\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
      {"utf-16le in 3 bytes", "\xFF\xFEh"s, kText},
      {"utf-8 bom", "\xEF\xBB\xBFhi"s, kText},
      // Images.
      {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"cursor", "\0\0\x02\0\x01\0"s, "image/x-icon"},
      {"bmp", "BMxyz"s, "image/bmp"},
      {"gif87a", "GIF87a"s, "image/gif"},
      {"gif89a", "GIF89a"s, "image/gif"},
      {"webp", "RIFFabcdWEBPVP8 "s, "image/webp"},
      {"webp cut short", "RIFFabcdWEBPV"s, kText},
      {"png", "\x89PNG\r\n\x1A\n"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      // Audio and video.
      {"aiff", "FORMabcdAIFF"s, "audio/aiff"},
      {"mp3", "ID3\x04"s, "audio/mpeg"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"avi", "RIFFabcdAVI LIST"s, "video/avi"},
      {"wave", "RIFFabcdWAVEfmt "s, "audio/wave"},
      // The box size is octal-escaped: 030 is 24 bytes, 034 is 28, 027 is 23.
      {"mp4 major brand", "\0\0\0\030ftypmp42\0\0\0\0isomavc1"s, "video/mp4"},
      {"mp4 compatible brand", "\0\0\0\030ftypisom\0\0\0\0iso2mp41"s, "video/mp4"},
      {"mp4 box larger than data", "\0\0\0\034ftypmp42\0\0\0\0isomavc1"s, kBinary},
      {"mp4 box size not a multiple of 4", "\0\0\0\027ftypmp42\0\0\0\0isomavc1"s, kBinary},
      {"mp4 brand only as minor version", "\0\0\0\030ftypisommp41iso2avc1"s, kBinary},
      {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      // Fonts.
      {"eot", std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
      {"eot before ttf", "\0\x01\0\0"s + std::string(30, '\0') + "LP",
       "application/vnd.ms-fontobject"},
      {"ttf", "\0\x01\0\0\0\x10"s, "font/ttf"},
      {"otf", "OTTO\0\x10"s, "font/otf"},
      {"collection", "ttcf\0\x01"s, "font/collection"},
      {"woff", "wOFF"s, "font/woff"},
      {"woff2", "wOF2"s, "font/woff2"},
      // Archives and code.
      {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\0"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\0"s, "application/x-rar-compressed"},
      {"wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
      // Plain text or not.
      {"text", "Hello, world\n"s, kText},
      {"escape byte is text", "\x1B[1mbold\x1B[0m"s, kText},
      {"nul byte", "ab\0cd"s, kBinary},
      {"nul byte at index 511", std::string(511, 'a') + '\0', kBinary},
      {"nul byte at index 512", std::string(512, 'a') + '\0', kText},
      {"empty", ""s, kText},
  };
  for (const Case& c : kCases) {
    // Adds the row's name to a failure message, which otherwise shows only the two types.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(DetectInExactBuffer(c.data), c.type);
  }
}

}  // namespace
}  // namespace server
