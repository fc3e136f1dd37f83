// templating/replacements.h
//
// Tables that replace single bytes of a text with short texts, built at compile time, and the
// scans that apply them. The html built-in and the escaper's escaping functions escape with them.
//
// Thread safety: the tables are constants and the functions are reentrant.

#ifndef TEMPLATING_REPLACEMENTS_H_
#define TEMPLATING_REPLACEMENTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "templating/byte_search.h"

namespace templating {

// The text put in place of one byte, held in place so that tables of them are built at compile
// time. Empty for a byte that is kept.
struct Replacement {
  char text[8] = {};
  uint8_t size = 0;

  constexpr std::string_view View() const { return {text, size}; }
};

// Replacements by byte, and which bytes have one: a flag of a byte each, which the scans over
// text read faster than the replacements themselves.
struct ReplacementTable {
  std::array<Replacement, 256> by_byte;
  std::array<bool, 256> replaced{};

  constexpr const Replacement& operator[](unsigned char c) const { return by_byte[c]; }
};

// Makes `table` replace byte `c` with `text`, of at most 8 bytes.
constexpr void Replace(ReplacementTable* table, char c, std::string_view text) {
  Replacement& r = table->by_byte[static_cast<unsigned char>(c)];
  for (size_t i = 0; i < text.size(); ++i) r.text[i] = text[i];
  r.size = static_cast<uint8_t>(text.size());
  table->replaced[static_cast<unsigned char>(c)] = true;
}

// The HTML special characters as entities and NUL as U+FFFD, as the html built-in escapes text.
inline constexpr ReplacementTable kHtmlEntityReplacements = [] {
  ReplacementTable table;
  Replace(&table, '\0', "\xEF\xBF\xBD");
  Replace(&table, '"', "&#34;");
  Replace(&table, '&', "&amp;");
  Replace(&table, '\'', "&#39;");
  Replace(&table, '<', "&lt;");
  Replace(&table, '>', "&gt;");
  return table;
}();

// The position of the first byte at or after `from` of s that `table` replaces, or npos. Inline,
// as the escaping functions' tests of whether a text needs escaping are this scan alone.
inline size_t FindReplaced(std::string_view s, size_t from, const ReplacementTable& table) {
  return FindMarked(s, from, table.replaced);
}

// Appends s, with each byte that `table` replaces replaced.
void AppendReplaced(std::string* out, std::string_view s, const ReplacementTable& table);

}  // namespace templating

#endif  // TEMPLATING_REPLACEMENTS_H_
