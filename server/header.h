// server/header.h
//
// The header set of a response as a handler fills it: field names in canonical case, several
// values per name in the order added.
//
// Thread safety: thread-compatible; task-confined in practice (one response of one connection).

#ifndef SERVER_HEADER_H_
#define SERVER_HEADER_H_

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
  void Clear() { entries_.clear(); }
  bool Empty() const { return entries_.empty(); }

  // Every value, in the order added.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace server

#endif  // SERVER_HEADER_H_
