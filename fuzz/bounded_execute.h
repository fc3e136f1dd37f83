// fuzz/bounded_execute.h
//
// The execution step shared by the template fuzz targets: runs "index.html" of a parsed set with
// the absent value into a writer that discards the output. A yield hook stops runs longer than a
// few thousand steps, and a writer limit stops ones that print a lot, so that every input ends
// quickly; execution errors are expected and ignored.
//
// Thread safety: single-threaded, as libFuzzer runs it.

#ifndef FUZZ_BOUNDED_EXECUTE_H_
#define FUZZ_BOUNDED_EXECUTE_H_

#include <cstddef>
#include <string_view>

#include "base/status.h"
#include "templating/ast.h"
#include "templating/executor.h"
#include "templating/value.h"

namespace fuzz {

// `functions` are the functions beyond the built-ins, or null for none.
inline void ExecuteBounded(const templating::TemplateSet& set,
                           const templating::FunctionTable* functions) {
  size_t written = 0;
  int yields = 0;
  templating::ExecuteOptions options;
  options.functions = functions;
  options.yield_interval = 256;
  options.yield = [&]() -> base::Status {
    if (++yields > 64 || written > (1 << 20)) return base::Status::Error("step limit");
    return base::Status();
  };
  (void)templating::Execute(
      set, "index.html", templating::Value(),
      [&](std::string_view piece) { written += piece.size(); }, options);
}

}  // namespace fuzz

#endif  // FUZZ_BOUNDED_EXECUTE_H_
