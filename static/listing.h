// static/listing.h
//
// The directory listing page: one link per entry, sorted by name in byte order, a directory's
// name followed by "/". Link targets are the names escaped as URL paths (with "./" in front when
// the first segment holds a ":", so that it cannot read as a scheme); link texts are the names
// HTML-escaped.
//
// Thread safety: stateless.

#ifndef STATIC_LISTING_H_
#define STATIC_LISTING_H_

#include <string>
#include <vector>

namespace assets {

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;  // from the entry itself: a link to a directory is not one
};

// The whole page for `entries` (in any order).
std::string ListingPage(std::vector<DirectoryEntry> entries);

}  // namespace assets

#endif  // STATIC_LISTING_H_
