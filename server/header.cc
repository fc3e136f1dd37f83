#include "server/header.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/strings.h"

namespace server {

namespace {

// A set that held more entries than this, or an entry larger than this, for one response gives
// the storage back when cleared, so that an idle connection stays small.
constexpr std::size_t kKeptEntries = 64;
constexpr std::size_t kKeptEntryBytes = 1024;

// What each byte may be in a canonical name: kAtWordStart when it may start a word (the first
// byte, or one after a hyphen), kInWord when it may follow another byte of its word, kToken for
// every token character. A byte outside the token characters has no bit.
constexpr uint8_t kAtWordStart = 1;
constexpr uint8_t kInWord = 2;
constexpr uint8_t kToken = 4;

constexpr std::array<uint8_t, 256> MakeNameBytes() {
  std::array<uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    if (!base::IsTokenChar(static_cast<unsigned char>(byte))) continue;
    table[byte] = kToken;
    if (byte < 'a' || byte > 'z') table[byte] |= kAtWordStart;
    if (byte < 'A' || byte > 'Z') table[byte] |= kInWord;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kNameBytes = MakeNameBytes();

// Canonical names are compared as stored, so lookups canonicalise only when the name is not
// canonical already, which is the common case of the constants the handlers use.
bool IsCanonical(std::string_view name) {
  uint8_t wanted = kAtWordStart;
  for (char c : name) {
    const uint8_t kind = kNameBytes[static_cast<unsigned char>(c)];
    // A letter in the wrong case makes the name not canonical; a byte that is no token
    // character keeps the name as it is, which counts as canonical.
    if ((kind & wanted) == 0) return (kind & kToken) == 0;
    wanted = c == '-' ? kAtWordStart : kInWord;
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

Header::Header(const Header& other)
    : entries_(other.entries_.begin(), other.entries_.begin() + other.size_), size_(other.size_) {}

Header& Header::operator=(const Header& other) {
  if (this == &other) return *this;
  for (std::size_t i = 0; i < other.size_; ++i) {
    if (i == entries_.size()) {
      entries_.push_back(other.entries_[i]);
    } else {
      entries_[i].name = other.entries_[i].name;
      entries_[i].value = other.entries_[i].value;
    }
  }
  size_ = other.size_;
  return *this;
}

std::size_t Header::Find(std::string_view canonical) const {
  std::size_t at = 0;
  while (at < size_ && entries_[at].name != canonical) ++at;
  return at;
}

void Header::EraseFrom(std::size_t first, std::string_view canonical) {
  // The entries kept move up in their order; the removed ones end up behind them as spare ones.
  std::size_t kept = first;
  for (std::size_t at = first; at < size_; ++at) {
    if (entries_[at].name == canonical) continue;
    if (at != kept) std::swap(entries_[at], entries_[kept]);
    ++kept;
  }
  size_ = kept;
}

std::size_t Header::Locate(std::string_view name, std::string* storage,
                           std::string_view* canonical) const {
  *canonical = name;
  std::size_t at = Find(name);
  // Stored names are canonical, so a name that matches one as it is needs no look at its case.
  if (at == size_ && !IsCanonical(name)) {
    *storage = CanonicalHeaderName(name);
    *canonical = *storage;
    at = Find(*canonical);
  }
  return at;
}

void Header::Set(std::string_view name, std::string_view value) {
  std::string storage;
  std::string_view canonical;
  const std::size_t first = Locate(name, &storage, &canonical);
  if (first == size_) {
    Append(canonical, value);
    return;
  }
  entries_[first].value.assign(value);
  EraseFrom(first + 1, canonical);
}

void Header::Add(std::string_view name, std::string_view value) {
  if (IsCanonical(name)) {
    Append(name, value);
  } else {
    Append(CanonicalHeaderName(name), value);
  }
}

void Header::Append(std::string_view canonical, std::string_view value) {
  if (size_ == entries_.size()) {
    // Both strings are made before the vector grows, which may move the one `value` views.
    entries_.push_back({std::string(canonical), std::string(value)});
  } else {
    entries_[size_].name.assign(canonical);
    entries_[size_].value.assign(value);
  }
  ++size_;
}

void Header::Del(std::string_view name) {
  if (size_ == 0) return;
  std::string storage;
  std::string_view canonical;
  const std::size_t first = Locate(name, &storage, &canonical);
  if (first < size_) EraseFrom(first, canonical);
}

bool Header::Has(std::string_view name) const {
  if (size_ == 0) return false;
  std::string storage;
  std::string_view canonical;
  return Locate(name, &storage, &canonical) < size_;
}

std::string_view Header::Get(std::string_view name) const {
  if (size_ == 0) return {};
  std::string storage;
  std::string_view canonical;
  const std::size_t at = Locate(name, &storage, &canonical);
  return at < size_ ? std::string_view(entries_[at].value) : std::string_view();
}

void Header::Clear() {
  size_ = 0;
  if (entries_.size() > kKeptEntries) {
    std::vector<Entry>().swap(entries_);
    return;
  }
  for (Entry& entry : entries_) {
    if (entry.name.capacity() + entry.value.capacity() > kKeptEntryBytes) {
      std::string().swap(entry.name);
      std::string().swap(entry.value);
    }
  }
}

}  // namespace server
