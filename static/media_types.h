// static/media_types.h
//
// The extension table: file-name extensions (with their dot) to media types. It holds 16
// built-in rows, then what the system's media type databases add: the first globs2 file that
// opens (simple "*.ext" globs only; the first type met for an extension wins, built-in rows
// included), or, only when no globs2 file opens, every mime.types file that opens, in order,
// each entry replacing any earlier one. Types that do not parse are skipped; a text type without
// a charset gets "charset=utf-8". Lookups try the extension as written, then lower-cased.
//
// Thread safety: a built table is immutable and thread-safe. SystemMediaTypes builds the
// server's table exactly once; a lookup that arrives meanwhile waits for it.

#ifndef STATIC_MEDIA_TYPES_H_
#define STATIC_MEDIA_TYPES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace assets {

class MediaTypes {
 public:
  // The built-in rows, then the databases at these paths, read as described above.
  static MediaTypes Load(const std::vector<std::string>& globs2_paths,
                         const std::vector<std::string>& mime_types_paths);

  // The media type of `extension` (".css"), or empty when the table has none.
  std::string_view Lookup(std::string_view extension) const;

 private:
  // Records `type` for `extension` in both views; false when `type` is not a media type.
  bool Set(std::string_view extension, std::string_view type);
  bool LoadGlobs2(const std::string& path);
  void LoadMimeTypes(const std::string& path);

  // Hashes a std::string and a std::string_view alike, so that a look-up makes no string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

  TextMap exact_;
  TextMap lower_;
};

// The server's table, from the system's databases, built on first use.
const MediaTypes& SystemMediaTypes();

// The extension of a file name: from its last "." to its end, or empty without one.
std::string_view ExtensionOf(std::string_view name);

}  // namespace assets

#endif  // STATIC_MEDIA_TYPES_H_
