// base/strings.h
//
// Small ASCII string helpers shared by the HTTP code: case-insensitive comparison, blank trimming,
// the token test of HTTP field lists.
//
// Thread safety: stateless.

#ifndef BASE_STRINGS_H_
#define BASE_STRINGS_H_

#include <array>
#include <string>
#include <string_view>

namespace base {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when `a` and `b` are equal ignoring the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// `text` without leading and trailing space, tab, CR and LF.
std::string_view TrimAsciiSpace(std::string_view text);

// True when `list` holds `token` (compared without regard to case) as a whole element, bounded by
// the start or end of the text, a space, a comma or a tab: "Keep-Alive, Upgrade" holds
// "keep-alive".
bool HasToken(std::string_view list, std::string_view token);

namespace internal {

// One entry per byte value, true for the token characters: the parsers ask once per byte of
// every method and field name, so the test is a table look-up the compiler can inline.
constexpr std::array<bool, 256> MakeTokenCharTable() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
inline constexpr std::array<bool, 256> kTokenChars = MakeTokenCharTable();

}  // namespace internal

// True for the characters a token of HTTP may hold: letters, digits and !#$%&'*+-.^_`|~.
constexpr bool IsTokenChar(unsigned char c) { return internal::kTokenChars[c]; }

// True for a non-empty text of token characters only.
bool IsToken(std::string_view text);

}  // namespace base

#endif  // BASE_STRINGS_H_
