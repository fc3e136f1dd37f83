#include "server/header.h"

#include <algorithm>

#include "base/strings.h"

namespace server {

namespace {

// Canonical names are compared as stored, so lookups canonicalise only when the name is not
// canonical already, which is the common case of the constants the handlers use.
bool IsCanonical(std::string_view name) {
  bool upper = true;
  for (char c : name) {
    if (!base::IsTokenChar(static_cast<unsigned char>(c))) return true;  // kept as it is
    if (c != (upper ? base::AsciiUpper(c) : base::AsciiLower(c))) return false;
    upper = c == '-';
  }
  return true;
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  for (char c : name) {
    if (!base::IsTokenChar(static_cast<unsigned char>(c))) return std::string(name);
  }
  std::string canonical;
  canonical.reserve(name.size());
  bool upper = true;
  for (char c : name) {
    canonical.push_back(upper ? base::AsciiUpper(c) : base::AsciiLower(c));
    upper = c == '-';
  }
  return canonical;
}

void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) {
  entries_.push_back(
      {IsCanonical(name) ? std::string(name) : CanonicalHeaderName(name), std::string(value)});
}

void Header::Del(std::string_view name) {
  if (entries_.empty()) return;
  if (!IsCanonical(name)) {
    const std::string canonical = CanonicalHeaderName(name);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.name == canonical; });
    return;
  }
  std::erase_if(entries_, [&](const Entry& entry) { return entry.name == name; });
}

bool Header::Has(std::string_view name) const {
  if (entries_.empty()) return false;
  if (!IsCanonical(name)) return Has(CanonicalHeaderName(name));
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.name == name; });
}

std::string_view Header::Get(std::string_view name) const {
  if (entries_.empty()) return {};
  if (!IsCanonical(name)) return Get(CanonicalHeaderName(name));
  for (const Entry& entry : entries_) {
    if (entry.name == name) return entry.value;
  }
  return {};
}

}  // namespace server
