/*
 * Builds the listing page in one pass over its own sorted copy of the entries, escaping each name
 * separately for the link target and for the link text.
 */
#include "static/listing.h"

#include <algorithm>

#include "server/responses.h"
#include "server/router.h"

namespace assets {

std::string ListingPage(std::vector<DirectoryEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::string page =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const DirectoryEntry& entry : entries) {
    std::string name = entry.name;
    // Added before the target is derived, so the link and its text both end in the slash.
    if (entry.is_directory) name += '/';
    std::string target = name == "*" ? name : server::EscapePath(name);
    if (target.substr(0, target.find('/')).find(':') != std::string::npos) {
      target.insert(0, "./");
    }
    page += "<a href=\"";
    page += target;
    page += "\">";
    server::AppendHtmlEscaped(name, &page);
    page += "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

}  // namespace assets
