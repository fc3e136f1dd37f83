// templating/byte_search.h
//
// Searches for the first of a few given bytes, for the scanners of the escaper and of printf
// formats, and for the first byte that a table of flags marks, for the escaping functions.
//
// Thread safety: stateless.

#ifndef TEMPLATING_BYTE_SEARCH_H_
#define TEMPLATING_BYTE_SEARCH_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace templating {

// The position of the first byte of s at or after `from` (at most s.size()) that is one of
// kBytes, or npos. The bytes sought are mostly a few bytes away, where a call of memchr costs
// more than the search, or far apart in long text: the text is compared 16 bytes at a time, the
// width of an SSE2 register, and its last bytes as the last 16 of it, so that only a text shorter
// than that is searched byte by byte.
template <char... kBytes>
[[gnu::always_inline]] inline size_t FindFirstOf(std::string_view s, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  // A bit for each of the 16 bytes from `block_start` on that is one of kBytes, the first
  // byte's lowest.
  const auto matches_in_block = [](const char* block_start) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block_start));
    __m128i matches = _mm_setzero_si128();
    ((matches = _mm_or_si128(matches, _mm_cmpeq_epi8(block, _mm_set1_epi8(kBytes)))), ...);
    return static_cast<uint32_t>(_mm_movemask_epi8(matches));
  };
  if (s.size() >= 16) {
    for (; i + 16 <= s.size(); i += 16) {
      if (const uint32_t matches = matches_in_block(s.data() + i); matches != 0) {
        return i + static_cast<size_t>(std::countr_zero(matches));
      }
    }
    if (i == s.size()) return std::string_view::npos;
    // The bytes before i in the last block have been searched already.
    const size_t last = s.size() - 16;
    const uint32_t matches = matches_in_block(s.data() + last) >> (i - last);
    if (matches == 0) return std::string_view::npos;
    return i + static_cast<size_t>(std::countr_zero(matches));
  }
#endif
  for (; i < s.size(); ++i) {
    if (((s[i] == kBytes) || ...)) return i;
  }
  return std::string_view::npos;
}

// The position of the first byte of s at or after `from` that `marked` flags, or npos. Most
// text holds none of them, or few, far apart: four flags are read for each branch.
inline size_t FindMarked(std::string_view s, size_t from, const std::array<bool, 256>& marked) {
  const auto is_marked = [&marked](char c) { return marked[static_cast<unsigned char>(c)]; };
  size_t i = from;
  for (; i + 4 <= s.size(); i += 4) {
    if (is_marked(s[i]) | is_marked(s[i + 1]) | is_marked(s[i + 2]) | is_marked(s[i + 3])) break;
  }
  for (; i < s.size(); ++i) {
    if (is_marked(s[i])) return i;
  }
  return std::string_view::npos;
}

}  // namespace templating

#endif  // TEMPLATING_BYTE_SEARCH_H_
