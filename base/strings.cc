/*
 * ASCII text helpers that work on views without allocating; bytes outside A-Z compare exactly,
 * whatever the locale.
 */
#include "base/strings.h"

namespace base {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The result points into the caller's buffer and lives no longer than it; all-blank input gives an
// empty view.
std::string_view TrimAsciiSpace(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

namespace {
bool IsTokenBoundary(char c) { return c == ' ' || c == ',' || c == '\t'; }
}  // namespace

// Tries every start position and accepts one only with a boundary or a text end on both sides. In
// "closed, close", position 0 fails on the 'd' after it and position 8 matches.
bool HasToken(std::string_view list, std::string_view token) {
  if (token.empty() || token.size() > list.size()) return false;
  if (list == token) return true;
  for (size_t start = 0; start + token.size() <= list.size(); ++start) {
    if (start > 0 && !IsTokenBoundary(list[start - 1])) continue;
    const size_t end = start + token.size();
    if (end != list.size() && !IsTokenBoundary(list[end])) continue;
    if (EqualFoldAscii(list.substr(start, token.size()), token)) return true;
  }
  return false;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace base
