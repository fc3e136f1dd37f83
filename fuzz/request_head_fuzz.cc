// Feeds arbitrary bytes to the request-head scanner and parser, as one read and split in two,
// and checks that both give the same answer and that every view lies inside the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/request_head.h"

namespace {

struct Outcome {
  server::HeadStatus status;
  server::Refusal refusal;
};

bool Inside(std::string_view view, std::string_view input, const server::ParsedHead& head) {
  auto within = [&](std::string_view outer) {
    return view.data() >= outer.data() && view.data() + view.size() <= outer.data() + outer.size();
  };
  if (view.empty() || within(input) || within(head.names) || within(head.decoded)) return true;
  for (const std::string& folded : head.folded) {
    if (within(folded)) return true;
  }
  return false;
}

Outcome Run(std::string_view input, std::size_t split, server::ParsedHead* head) {
  server::RequestHeadScanner scanner;
  scanner.Reset(split % 2 == 0);
  server::HeadScan scan = scanner.Scan(input.substr(0, split));
  if (scan.status == server::HeadStatus::kNeedMore) scan = scanner.Scan(input);
  if (scan.status != server::HeadStatus::kComplete) return {scan.status, scan.refusal};
  const std::string_view bytes = input.substr(scan.skipped, scan.head_end - scan.skipped);
  if (!server::ParseRequestHead(bytes, head)) return {server::HeadStatus::kRefused, head->refusal};
  for (const server::HeaderField& field : head->fields) {
    if (!Inside(field.name, input, *head) || !Inside(field.value, input, *head)) std::abort();
  }
  if (!Inside(head->url.path, input, *head) || !Inside(head->host, input, *head)) std::abort();
  return {server::HeadStatus::kComplete, server::Refusal::kNone};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  server::ParsedHead whole;
  server::ParsedHead split;
  // The skip of leading line ends depends on the split's parity: compare like with like.
  const Outcome a = Run(input, size - size % 2, &whole);
  const Outcome b = Run(input, size / 2 - (size / 2) % 2, &split);
  if (a.status != b.status || a.refusal != b.refusal) std::abort();
  return 0;
}
