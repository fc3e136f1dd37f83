#include "templating/replacements.h"

#include <algorithm>

namespace templating {
namespace {

constexpr unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

}  // namespace

// The size of the result is counted first, so that the runs of kept bytes and the replacements
// between them are copied into place rather than appended to a string that grows on the way. The
// search for the next replaced byte is a loop of its own, which keeps the scan over the kept
// bytes short.
void AppendReplaced(std::string* out, std::string_view s, const ReplacementTable& table) {
  const size_t first = FindReplaced(s, 0, table);
  if (first == std::string_view::npos) {
    out->append(s);
    return;
  }
  size_t size = s.size();
  for (size_t i = first; i != std::string_view::npos; i = FindReplaced(s, i + 1, table)) {
    size += table[Byte(s[i])].size - size_t{1};
  }
  const size_t at = out->size();
  out->resize(at + size);
  char* to = out->data() + at;
  size_t written = 0;
  for (size_t i = first; i != std::string_view::npos; i = FindReplaced(s, i + 1, table)) {
    to = std::copy_n(s.data() + written, i - written, to);
    const Replacement& r = table[Byte(s[i])];
    to = std::copy_n(r.text, r.size, to);
    written = i + 1;
  }
  std::copy_n(s.data() + written, s.size() - written, to);
}

}  // namespace templating
