// static/ranges.h
//
// Byte ranges of the asset service. PlanRanges reads a Range field against the size of a file and
// decides whether to send the whole file, some slices of it, or a 416 answer; the slices keep the
// order of the request. A response of several slices is a multipart/byteranges body: the helpers
// here make its boundary, the framing around each slice and its end, and compute the exact length
// of the body beforehand so that it can be declared before any byte is sent. Nothing here reads
// the file; the caller copies the slices' bytes between the framing.
//
// Thread safety: stateless.

#ifndef STATIC_RANGES_H_
#define STATIC_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct ByteRange {
  int64_t first;   // offset of the first byte
  int64_t length;  // bytes
  bool operator==(const ByteRange&) const = default;
};

enum class RangeOutcome {
  kWholeFile,  // ignore the field and send the whole file
  kSlices,     // send `slices`
  kInvalid,    // 416 "invalid range"
  kNoOverlap,  // 416 "invalid range: failed to overlap"
};

struct RangePlan {
  RangeOutcome outcome = RangeOutcome::kWholeFile;
  std::vector<ByteRange> slices;  // for kSlices, in request order, neither sorted nor merged
};

// Plans the Range field `range` (non-empty) for a file of `size` bytes. Slices that together
// would send more than the file give kWholeFile, so that overlapping requests cannot multiply
// the bytes sent; time and memory are linear in the length of the field.
RangePlan PlanRanges(std::string_view range, int64_t size);

// 60 lower-case hexadecimal digits from 30 bytes of the system's cryptographic random source, so
// that no file's content can be made to contain the boundary on purpose. Throws
// std::system_error when the source fails.
std::string MakeBoundary();

// "bytes FIRST-LAST/SIZE".
std::string ContentRange(const ByteRange& slice, int64_t size);

// The framing before the bytes of part `index` (0 = first): "--BOUNDARY\r\n" for the first part,
// "\r\n--BOUNDARY\r\n" for later ones, then "Content-Range: bytes F-L/SIZE\r\n",
// "Content-Type: TYPE\r\n" and "\r\n".
std::string PartHead(std::string_view boundary, std::size_t index, const ByteRange& slice,
                     int64_t size, std::string_view content_type);

// The end of the body: "\r\n--BOUNDARY--\r\n".
std::string MultipartTail(std::string_view boundary);

// The exact length of the whole multipart body for `slices` (the framing plus the slices'
// bytes), computed without building it.
int64_t MultipartLength(std::string_view boundary, const std::vector<ByteRange>& slices,
                        int64_t size, std::string_view content_type);

}  // namespace assets

#endif  // STATIC_RANGES_H_
