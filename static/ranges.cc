#include "static/ranges.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "base/strings.h"

namespace assets {
namespace {

constexpr std::string_view kUnit = "bytes=";

// The most characters a signed 64-bit integer takes in decimal: a sign and 19 digits.
constexpr std::size_t kMaxDecimalLength = 20;

// A decimal signed 64-bit integer filling all of `text`, with an optional leading sign ("+" too);
// nullopt when empty, not all digits, or out of range.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  // The number reader takes a '-' but not a '+'; after a '+' only digits may follow.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The number of decimal digits of a non-negative value.
int64_t DecimalDigits(int64_t value) {
  int64_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// One element of the field: a slice, nothing (it lies past the end), or invalid.
enum class Element { kSlice, kDropped, kInvalid };

Element PlanElement(std::string_view element, int64_t size, ByteRange* slice) {
  const std::size_t dash = element.find('-');
  if (dash == std::string_view::npos) return Element::kInvalid;
  const std::string_view first_text = base::TrimAsciiSpace(element.substr(0, dash));
  const std::string_view last_text = base::TrimAsciiSpace(element.substr(dash + 1));

  if (first_text.empty()) {
    // "-n": the last n bytes.
    if (last_text.empty() || last_text.starts_with('-')) return Element::kInvalid;
    const std::optional<int64_t> suffix = ParseDecimal(last_text);
    if (!suffix) return Element::kInvalid;
    // The last zero bytes start at the end, which no file reaches.
    if (*suffix == 0) return Element::kDropped;
    if (*suffix >= size) {
      *slice = {0, size};
    } else {
      *slice = {size - *suffix, *suffix};
    }
    return Element::kSlice;
  }

  // `first_text` holds no '-' (the split was at the first one), so it is never negative.
  const std::optional<int64_t> first = ParseDecimal(first_text);
  if (!first) return Element::kInvalid;
  if (*first >= size) return Element::kDropped;
  if (last_text.empty()) {
    *slice = {*first, size - *first};
    return Element::kSlice;
  }
  std::optional<int64_t> last = ParseDecimal(last_text);
  if (!last || *first > *last) return Element::kInvalid;
  if (*last >= size) last = size - 1;
  *slice = {*first, *last - *first + 1};
  return Element::kSlice;
}

// Writes `value` in decimal at `out`, which has room for it; returns the end of the digits.
char* PutDecimal(char* out, int64_t value) {
  return std::to_chars(out, out + kMaxDecimalLength, value).ptr;
}

}  // namespace

RangePlan PlanRanges(std::string_view range, int64_t size) {
  RangePlan plan;
  if (!range.starts_with(kUnit)) {
    plan.outcome = RangeOutcome::kInvalid;
    return plan;
  }
  std::string_view rest = range.substr(kUnit.size());
  bool dropped = false;
  // Once the slices add up to more than the file the answer is the whole file, unless a later
  // element is invalid; the slices are no longer kept then, so that a field of many overlapping
  // elements holds no more slices than there are bytes in the file.
  bool exceeds_size = false;
  int64_t total = 0;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view element = base::TrimAsciiSpace(rest.substr(0, comma));
    if (!element.empty()) {
      ByteRange slice{0, 0};
      switch (PlanElement(element, size, &slice)) {
        case Element::kInvalid:
          plan.outcome = RangeOutcome::kInvalid;
          plan.slices.clear();
          return plan;
        case Element::kDropped:
          dropped = true;
          break;
        case Element::kSlice:
          if (exceeds_size) break;
          // Compared as a difference: `total + slice.length` overflows for files above 2^62
          // bytes.
          if (slice.length > size - total) {
            exceeds_size = true;
            plan.slices.clear();
            plan.slices.shrink_to_fit();
          } else {
            total += slice.length;
            plan.slices.push_back(slice);
          }
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  // An empty file has no byte to slice; it is sent whole (and empty) rather than refused.
  if (size == 0 || exceeds_size) {
    plan.slices.clear();
    plan.outcome = RangeOutcome::kWholeFile;
  } else if (!plan.slices.empty()) {
    plan.outcome = RangeOutcome::kSlices;
  } else {
    plan.outcome = dropped ? RangeOutcome::kNoOverlap : RangeOutcome::kWholeFile;
  }
  return plan;
}

std::string MakeBoundary() {
  unsigned char bytes[30];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(2 * sizeof bytes);
  for (const unsigned char byte : bytes) {
    boundary.push_back(kHex[byte >> 4]);
    boundary.push_back(kHex[byte & 0xF]);
  }
  return boundary;
}

std::string ContentRange(const ByteRange& slice, int64_t size) {
  // Built in place and copied once, rather than grown number by number.
  constexpr std::string_view kPrefix = "bytes ";
  char text[kPrefix.size() + 3 * kMaxDecimalLength + 2];
  char* end = std::copy(kPrefix.begin(), kPrefix.end(), text);
  end = PutDecimal(end, slice.first);
  *end++ = '-';
  end = PutDecimal(end, slice.first + slice.length - 1);
  *end++ = '/';
  end = PutDecimal(end, size);
  return std::string(text, end);
}

std::string PartHead(std::string_view boundary, std::size_t index, const ByteRange& slice,
                     int64_t size, std::string_view content_type) {
  std::string head;
  // The line break before a later boundary belongs to the boundary, not to the previous part.
  if (index > 0) head.append("\r\n");
  head.append("--");
  head.append(boundary);
  head.append("\r\nContent-Range: ");
  head.append(ContentRange(slice, size));
  head.append("\r\nContent-Type: ");
  head.append(content_type);
  head.append("\r\n\r\n");
  return head;
}

std::string MultipartTail(std::string_view boundary) {
  std::string tail = "\r\n--";
  tail.append(boundary);
  tail.append("--\r\n");
  return tail;
}

int64_t MultipartLength(std::string_view boundary, const std::vector<ByteRange>& slices,
                        int64_t size, std::string_view content_type) {
  // PartHead's text without the boundary, the numbers and the type (and without the line break
  // in front of all parts but the first).
  constexpr int64_t kFixedHead =
      std::string_view("--\r\nContent-Range: bytes -/\r\nContent-Type: \r\n\r\n").size();
  const int64_t size_digits = DecimalDigits(size);
  const int64_t per_part = kFixedHead + static_cast<int64_t>(boundary.size()) + size_digits +
                           static_cast<int64_t>(content_type.size());
  int64_t length = 0;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const ByteRange& slice = slices[i];
    length += (i > 0 ? 2 : 0) + per_part + DecimalDigits(slice.first) +
              DecimalDigits(slice.first + slice.length - 1) + slice.length;
  }
  return length + static_cast<int64_t>(MultipartTail(boundary).size());
}

}  // namespace assets
