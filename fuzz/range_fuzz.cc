// fuzz/range_fuzz.cc
//
// Fuzz target of the asset service's byte ranges and HTTP dates. The first 8 bytes of the input
// give a file size (little endian, modulo 2^40, so that sizes stay realistic yet large), the rest
// is a Range field. Besides the sanitizers' own checks it asserts the plan's invariants: slices
// lie within the file, are not empty, and add up to at most the file; only kSlices carries
// slices; the computed multipart length equals the framing built part by part. Any input that
// parses as a date must survive a round trip through the IMF-fixdate form.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "static/conditional.h"
#include "static/ranges.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void CheckPlan(std::string_view range, int64_t size) {
  const assets::RangePlan plan = assets::PlanRanges(range, size);
  if (plan.outcome != assets::RangeOutcome::kSlices) {
    Check(plan.slices.empty(), "slices only with kSlices");
    return;
  }
  Check(size > 0, "an empty file is never sliced");
  Check(!plan.slices.empty(), "kSlices has a slice");
  int64_t total = 0;
  for (const assets::ByteRange& slice : plan.slices) {
    Check(slice.first >= 0 && slice.length > 0, "slice not empty, not before the file");
    Check(slice.length <= size - slice.first, "slice within the file");
    total += slice.length;
    Check(total <= size, "slices add up to at most the file");
  }
  // Building every head is quadratic only in what the fuzzer can feed; a few suffice.
  if (plan.slices.size() > 64) return;
  const std::string boundary(60, 'f');
  int64_t built = 0;
  for (std::size_t i = 0; i < plan.slices.size(); ++i) {
    built += assets::PartHead(boundary, i, plan.slices[i], size, "text/plain").size();
    built += plan.slices[i].length;
  }
  built += assets::MultipartTail(boundary).size();
  Check(assets::MultipartLength(boundary, plan.slices, size, "text/plain") == built,
        "multipart length matches the framing");
}

void CheckDate(std::string_view text) {
  const std::optional<int64_t> seconds = assets::ParseHttpDate(text);
  if (!seconds) return;
  std::string formatted;
  base::AppendHttpDate(&formatted, static_cast<std::time_t>(*seconds));
  Check(assets::ParseHttpDate(formatted) == seconds, "a parsed date formats back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckDate(input);
  if (size < 8) return 0;
  uint64_t file_size = 0;
  for (int i = 7; i >= 0; --i) file_size = file_size << 8 | data[i];
  file_size %= uint64_t{1} << 40;
  const std::string_view range = input.substr(8);
  CheckPlan(range, static_cast<int64_t>(file_size));
  CheckDate(range);
  return 0;
}
