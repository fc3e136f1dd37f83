// server/header.h
//
// The header set of a response as a handler fills it: field names in canonical case, several
// values per name in the order added. A cleared set keeps the storage of its strings for the next
// response, so that the later responses of a connection allocate nothing here.
//
// Thread safety: thread-compatible; task-confined in practice (one response of one connection).

#ifndef SERVER_HEADER_H_
#define SERVER_HEADER_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// `name` in canonical case ("content-type" -> "Content-Type"): the first letter and every letter
// after a hyphen upper case, the others lower case. A name with a byte that is not a token
// character is returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

class Header {
 public:
  struct Entry {
    std::string name;  // canonical
    std::string value;
  };

  Header() = default;
  Header(const Header& other);
  // Copies into the strings this set already holds.
  Header& operator=(const Header& other);

  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  // Adds `value` after the values `name` already has.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of `name`.
  void Del(std::string_view name);
  // True when `name` has at least one value, even an empty one.
  bool Has(std::string_view name) const;
  // The first value of `name`, or empty when it has none.
  std::string_view Get(std::string_view name) const;
  // Removes every value. Storage that grew large for one response is given back.
  void Clear();
  bool Empty() const { return size_ == 0; }

  // Every value, in the order added; the value of a Set stands where the first value it replaced
  // stood. Valid until the set changes.
  std::span<const Entry> Entries() const { return {entries_.data(), size_}; }

 private:
  // The position of the first entry named `canonical`, or size_ when there is none.
  std::size_t Find(std::string_view canonical) const;
  // Find for a name in any case: sets `canonical` to the canonical form of `name`, which
  // `storage` holds when it differs from `name`.
  std::size_t Locate(std::string_view name, std::string* storage,
                     std::string_view* canonical) const;
  // Adds `value` under the canonical name `canonical`.
  void Append(std::string_view canonical, std::string_view value);
  // Removes the entries named `canonical` at position `first` and behind it; their strings
  // become spare ones.
  void EraseFrom(std::size_t first, std::string_view canonical);

  // The first `size_` entries are the set; those behind them are spare, kept for their storage.
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

}  // namespace server

#endif  // SERVER_HEADER_H_
