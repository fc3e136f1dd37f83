// fuzz/escaper_fuzz.cc
//
// libFuzzer target for the HTML escaper: parses the input as "index.html", escapes it and, when
// escaping succeeds, executes it with the absent value and the escaping functions into a writer
// that discards the output. A yield hook stops runs longer than a few thousand steps, and a
// writer limit stops ones that print a lot. Escaping itself must neither crash nor run away on
// any input: its depth and work limits are what this exercises.
//
// Thread safety: single-threaded, as libFuzzer runs it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "templating/escaper.h"
#include "fuzz/bounded_execute.h"
#include "templating/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  templating::TemplateSet set;
  if (!templating::Parse("index.html", text, &set).Ok()) return 0;
  if (!templating::Escape(&set, "index.html").Ok()) {
    // A set that failed to escape holds nothing that could run.
    if (!set.trees.empty()) __builtin_trap();
    return 0;
  }
  fuzz::ExecuteBounded(set, &templating::EscaperFunctions());
  return 0;
}
