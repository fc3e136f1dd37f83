// fuzz/template_fuzz.cc
//
// libFuzzer target for the template language: parses the input as "index.html" and, when it
// parses, executes it with the absent value into a writer that discards the output. A yield hook
// stops runs longer than a few thousand steps, and a writer limit stops ones that print a lot.
//
// Thread safety: single-threaded, as libFuzzer runs it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/bounded_execute.h"
#include "templating/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  templating::TemplateSet set;
  if (!templating::Parse("index.html", text, &set).Ok()) return 0;
  fuzz::ExecuteBounded(set, nullptr);
  return 0;
}
